# Types of the package tav.
import os
from typing import Any, Dict, Optional, Tuple, Union

import numpy.typing as npt
from astropy import units as u
from astropy.coordinates import SkyCoord
from astropy.table import QTable

from ._tav import CatalogueError as CatalogueError
from ._tav import open_count as open_count

__version__: str

class CatalogueWarning(UserWarning): ...

def library_version() -> str: ...

Angle = Union[float, u.Quantity]
Angles = Union[npt.ArrayLike, u.Quantity]
MagLimits = Optional[Tuple[Optional[Union[float, u.Quantity]], Optional[Union[float, u.Quantity]]]]
Sort = Union[None, bool, int, str]
Ident = Union[str, int, Tuple[int, int]]

class Catalogue:
    def __init__(self, path: Union[str, os.PathLike], cache: Union[None, int, str] = "256MiB",
                 tables: Union[None, str, os.PathLike] = None) -> None: ...
    def __enter__(self) -> "Catalogue": ...
    def __exit__(self, *exc: Any) -> None: ...
    def close(self) -> None: ...
    @property
    def path(self) -> str: ...
    @property
    def regions(self) -> int: ...
    @property
    def has_source_ids(self) -> bool: ...
    def cache_info(self) -> Dict[str, int]: ...
    def cone(self, ra: Union[Angle, SkyCoord], dec: Optional[Angle] = None, radius: Optional[Angle] = None,
             inner: Optional[Angle] = None, mag: MagLimits = None, sort: Sort = None,
             limit: Optional[int] = None) -> QTable: ...
    def star(self, ident: Ident, mag: MagLimits = None, sort: Sort = None,
             limit: Optional[int] = None) -> QTable: ...
    def cones(self, ra: Union[Angles, SkyCoord], dec: Optional[Angles] = None, radius: Optional[Angles] = None,
              inner: Optional[Angles] = None, mag: MagLimits = None, sort: Sort = None,
              limit: Optional[int] = None) -> QTable: ...
    def crossmatch(self, ra: Union[Angles, SkyCoord], dec: Optional[Angles] = None,
                   radius: Optional[Angles] = None, best: bool = True, threads: Optional[int] = None,
                   mag: MagLimits = None) -> QTable: ...
