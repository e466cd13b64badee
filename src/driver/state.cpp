// The program-wide settings and the query in progress.
#include "tav.h"

settings set;
query qry;
unsigned char *rec_buf = nullptr;
