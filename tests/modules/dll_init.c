/*
 * The module's body calls a function imported from the library NOSUCHDLL.
 */
#include <veltrane/Init.h>

int32_t VT_CALL Missing(void) VT_DLL(NOSUCHDLL, Missing);

VT_MODULE_BODY(Init) { (void)Missing(); }
