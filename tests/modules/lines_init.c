/* Runs Lines.Run in the body: the trap is reported by the default viewer. */
#include <veltrane/Init.h>

VT_MODULE_BODY(Init) { Lines_Run(); }
