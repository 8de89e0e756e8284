/* The Init of the test and benchmark images: nothing to do. */
#include <veltrane/Init.h>

VT_MODULE_BODY(Init) {}
