// The whole of tav, layer by layer: common <- coords <- catalog <- api
// (the library, whose public calls are tav/tav.h), then output <- driver.
// Code of one layer includes its own header; programs and tests that
// reach into several may include this one.  The library's own insides
// (tav/api.h) are private to src/api and left out.
#ifndef TAV_H
#define TAV_H

#include "tav/common.h"
#include "tav/coords.h"
#include "tav/catalog.h"
#include "tav/tav.h"
#include "tav/output.h"
#include "tav/driver.h"

#endif
