// The whole of tav, layer by layer: common <- coords <- catalog, output
// <- driver.  Code of one layer includes its own header; programs and
// tests that reach into several may include this one.
#ifndef TAV_H
#define TAV_H

#include "tav/common.h"
#include "tav/coords.h"
#include "tav/catalog.h"
#include "tav/output.h"
#include "tav/driver.h"

#endif
