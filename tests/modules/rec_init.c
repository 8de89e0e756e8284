/*
 * Allocates a Rec_Box in the body, stores 7 in it and prints whether it reads back.
 */
#include <veltrane/Init.h>

#include "print.h"

VT_MODULE_BODY(Init) {
    Rec_Box b = (Rec_Box)Kernel_NewRec((int32_t)Rec_Box_rec_desc);
    b->n = 7;
    PrintLine(b->n == 7 ? "Box 7" : "Box wrong");
}
