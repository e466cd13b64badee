// The columns of a star in every VOTable the tools write (tavconv's tables,
// tavserve's answers).  The cone-search service differs in a few words,
// kept here as data: the UCD1 words its protocol requires for the
// identifier and the position, the least VERB that shows a column, and
// double for the distance and position angle, which it gives at full
// precision (tavconv's come from tav's text, rounded to 0.01).
#include "tavtools.h"

const vot_column vot_columns[] = {
    {"id", "char", "11", "", "", "meta.id;meta.main", "ID_MAIN", "", 1,
     "TAV identifier RRRRR-NNNNN: region number and star number, five digits each"},
    {"region", "int", "", "", "", "meta.id.part", "", "", 3, "Region number, first half of the identifier"},
    {"star", "int", "", "", "", "meta.id.part", "", "", 3,
     "Star number in the region, second half of the identifier"},
    {"ra", "double", "", "deg", "", "pos.eq.ra;meta.main", "POS_EQ_RA_MAIN", "J2000", 1,
     "Right ascension (J2000). Stored in steps of 1/4194304 deg within 60 deg of the "
     "equator, coarser towards the poles (1/524288 deg, about 6.9 mas, beyond 82.5 deg): "
     "at most 0.9 mas on the sky; digits beyond the step carry no information"},
    {"dec", "double", "", "deg", "", "pos.eq.dec;meta.main", "POS_EQ_DEC_MAIN", "J2000", 1,
     "Declination (J2000). Stored in steps of 1/65536 deg (about 55 mas, up to 27.5 mas "
     "of error); digits beyond the step carry no information"},
    {"pos_err", "float", "", "arcsec", "", "stat.error;pos.eq", "", "", 2, "Mean error of the position"},
    {"mag", "float", "", "mag", "", "phot.mag", "", "", 2, "Photographic magnitude"},
    {"mag_err", "float", "", "mag", "", "stat.error;phot.mag", "", "", 2, "Mean error of the magnitude"},
    {"band", "short", "", "", "", "meta.code;instr.filter", "", "", 3,
     "Emulsion band code (emulsion and filter)"},
    {"class", "short", "", "", "", "src.class", "", "", 2, "Object class: 0 star, 3 non-stellar"},
    {"plate", "char", "*", "", "", "meta.id;instr.plate", "", "", 3, "Plate identification"},
    {"epoch", "double", "", "yr", "", "time.epoch;obs", "", "", 3, "Epoch of the plate, empty when unknown"},
    {"multiple", "boolean", "", "", "", "meta.code.multip", "", "", 2, "Multiple object"},
    {"dist", "float", "", "arcmin", "double", "pos.angDistance", "", "", 2, "Distance from the search centre"},
    {"pa", "float", "", "deg", "double", "pos.posAng", "", "", 2,
     "Position angle from the search centre, from north through east"},
};
const int n_vot_columns = sizeof vot_columns / sizeof vot_columns[0];
const vot_column vot_source_column = {
    "source_id", "char", "*", "", "", "meta.id.cross", "", "", 1,
    "Identifier of the star in the table the catalogue was imported from"};
