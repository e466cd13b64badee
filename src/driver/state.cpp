// The program-wide settings, the query in progress and the driver's
// buffers.
#include "tav/driver.h"

settings set;
query qry;
FILE *input = nullptr;
const char *input_name = "stdin";
char line[line_max];
std::string dat_dir;
std::string bin_dir;
tav_catalogue *cat = nullptr;
tav_query *tq = nullptr;
