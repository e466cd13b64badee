"""The library's numbers do not depend on the locale: after
locale.setlocale to a locale with a decimal comma, a cone finds the stars
it finds in the "C" locale.  The locale is made by the test itself
(localedef into a scratch LOCPATH)."""

import locale
import os
import shutil
import subprocess

import numpy as np
import pytest

import tav


@pytest.fixture
def comma_locale(tmp_path):
    localedef = shutil.which("localedef")
    if not localedef:
        pytest.skip("no localedef")
    made = subprocess.run([localedef, "-i", "de_DE", "-f", "UTF-8", str(tmp_path / "de_DE.UTF-8")],
                          capture_output=True)
    if made.returncode != 0:
        pytest.skip("the de_DE locale sources are missing (package locales)")
    old_path = os.environ.get("LOCPATH")
    os.environ["LOCPATH"] = str(tmp_path)
    old = locale.setlocale(locale.LC_ALL)
    yield "de_DE.UTF-8"
    locale.setlocale(locale.LC_ALL, old)
    if old_path is None:
        del os.environ["LOCPATH"]
    else:
        os.environ["LOCPATH"] = old_path


def test_cone_under_a_decimal_comma(sky, comma_locale):
    want = tav.Catalogue(str(sky), cache=None).cone(279.2346, -10.7836, 40)
    locale.setlocale(locale.LC_ALL, comma_locale)
    assert locale.localeconv()["decimal_point"] == ","
    got = tav.Catalogue(str(sky), cache=None).cone(279.2346, -10.7836, 40)
    assert len(want) > 5
    assert list(got["id"]) == list(want["id"])
    assert np.array_equal(np.asarray(got["ra"]), np.asarray(want["ra"]))
    assert np.array_equal(np.asarray(got["mag"]), np.asarray(want["mag"]))
