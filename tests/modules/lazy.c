/* Run makes a Host; its detail field's type leaves Init abstract, a 0 slot. */
#include <veltrane/Lazy.h>

#include "print.h"

void VT_CALL Lazy_Run(void) {
    Lazy_Host h = (Lazy_Host)Kernel_NewRec((int32_t)Lazy_Host_rec_desc);
    PrintLine(h && h->l ? "Lazy: made with its detail" : "Lazy: no detail");
}

VT_MODULE_BODY(Lazy) {}
