/* Lines.Run divides by Lines.divisor, which is 0, in a procedure of its
   own: the trap is two frames deep. The lines the reports name are marked. */
#include <veltrane/Lines.h>

int32_t Lines_divisor;
static volatile int32_t quotient;

__attribute__((noipa)) static int32_t Divide(int32_t dividend, int32_t divisor) {
    int32_t q = dividend / divisor; /* trap line */
    return q;
}

void VT_CALL Lines_Run(void) {
    int32_t base = 42;
    quotient = Divide(base, Lines_divisor); /* call line */
}

VT_MODULE_BODY(Lines) {}
