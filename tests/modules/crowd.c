/* A record with detail fields of one type: Run makes one and counts the
   details made, each told its record by Init. See Crowd.decl. */
#include <veltrane/Crowd.h>

#include "print.h"

static int32_t inits;

void VT_CALL Crowd_D_Init(void *self, void *obj) {
    (void)self, (void)obj;
    ++inits;
}

void VT_CALL Crowd_Run(void) {
    char line[] = "Crowd: 00 details";
    Crowd_Many m = (Crowd_Many)Kernel_NewRec((int32_t)Crowd_Many_rec_desc);
    line[sizeof "Crowd: " - 1] = (char)('0' + inits / 10), line[sizeof "Crowd: "] = (char)('0' + inits % 10);
    PrintLine(m ? line : "Crowd: no record");
}

VT_MODULE_BODY(Crowd) {}
