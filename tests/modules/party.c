/* A record with detail fields of one type: Run makes one and counts the
   details made, each told its record by Init. See Party.decl. */
#include <veltrane/Party.h>

#include "print.h"

static int32_t inits;

void VT_CALL Party_D_Init(void *self, void *obj) {
    (void)self, (void)obj;
    ++inits;
}

void VT_CALL Party_Run(void) {
    char line[] = "Party: 00 details";
    Party_Many m = (Party_Many)Kernel_NewRec((int32_t)Party_Many_rec_desc);
    line[sizeof "Party: " - 1] = (char)('0' + inits / 10), line[sizeof "Party: "] = (char)('0' + inits % 10);
    PrintLine(m ? line : "Party: no record");
}

VT_MODULE_BODY(Party) {}
