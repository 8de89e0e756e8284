/* The trap numbers and the first line of a trap's report, listed once for
   the kernel, the linked modules and the C sources of modules:
   X(NAME, name, number, message, digits, end) per trap. A trap of no
   message is reported as "trap #" and its number in three decimal digits,
   a negative number (a platform exception) as "exception #" and two
   hexadecimal digits of the exception code's low byte; a message with
   digits > 0 is followed by as many hexadecimal digits of the trap's value
   and then by end. Several names share a number where one number stands
   for several broken preconditions: the name says what the trapping code
   checked. */
#ifndef VELTRANE_TRAPS_H
#define VELTRANE_TRAPS_H

#define VT_TRAPS(X)                                                                                \
    /* Preconditions: 20 a bad argument or state, 21 to 25 the further ones of a call. */          \
    X(BAD_ARGUMENT, badArgument, 20, 0, 0, 0)                                                      \
    X(OWN_TASK, ownTask, 21, 0, 0, 0)                 /* the caller's own task, another required */ \
    X(SHORT_ARRAY, shortArray, 21, 0, 0, 0)           /* an array too short for what it must hold */ \
    X(OUTSIDE_MODULES, outsideModules, 21, 0, 0, 0)   /* code outside every module */              \
    X(EMPTY_NAME, emptyName, 21, 0, 0, 0)             /* an empty name where one is needed */      \
    X(BEYOND_END, beyondEnd, 21, 0, 0, 0)             /* a position beyond a file's end */         \
    X(NEGATIVE_START, negativeStart, 21, 0, 0, 0)     /* a negative start in an array */           \
    X(SHARED_FILE, sharedFile, 21, 0, 0, 0)           /* a writer on a file opened shared */       \
    X(NO_SECOND, noSecond, 21, 0, 0, 0)               /* the second of two arguments missing */    \
    X(NEGATIVE, negative, 22, 0, 0, 0)                /* a negative position or length */          \
    X(TOO_LONG, tooLong, 23, 0, 0, 0)                 /* a range beyond the end of its array */    \
    X(CLOSED, closed, 25, 0, 0, 0)                    /* a closed file */                          \
    /* Internal consistency, and failures of the platform. */                                      \
    X(INTERNAL_FAILURE, internalFailure, 100, 0, 0, 0)                                             \
    X(TRANSFER, transfer, 101, 0, 0, 0)               /* a file's read or write failed */          \
    X(NO_HANDLE, noHandle, 107, 0, 0, 0)              /* a file opened without a handle */         \
    /* Run-time checks of compiled code, 128 to 143 (VT_TRAP_FIRST_CHECK); 128 is silent. */       \
    X(SILENT, silent, 128, 0, 0, 0)                                                                \
    X(INVALID_WITH, invalidWith, 129, "invalid with", 0, 0)                                        \
    X(INVALID_CASE, invalidCase, 130, "invalid case", 0, 0)                                        \
    X(NO_RETURN, noReturn, 131, "function without return", 0, 0)                                   \
    X(TYPE_GUARD, typeGuard, 132, "type guard", 0, 0)                                              \
    X(IMPLIED_GUARD, impliedGuard, 133, "implied type guard", 0, 0)                                \
    X(OUT_OF_RANGE, outOfRange, 134, "value out of range", 0, 0)                                   \
    X(INDEX_OUT_OF_RANGE, indexOutOfRange, 135, "index out of range", 0, 0)                        \
    X(STRING_TOO_LONG, stringTooLong, 136, "string too long", 0, 0)                                \
    X(STACK_OVERFLOW, stackOverflow, 137, "stack overflow", 0, 0)                                  \
    X(INTEGER_OVERFLOW, integerOverflow, 138, "integer overflow", 0, 0)                            \
    X(DIVISION_BY_ZERO, divisionByZero, 139, "division by zero", 0, 0)                             \
    X(INFINITE_REAL, infiniteReal, 140, "infinite real result", 0, 0)                              \
    X(REAL_UNDERFLOW, realUnderflow, 141, "real underflow", 0, 0)                                  \
    X(REAL_OVERFLOW, realOverflow, 142, "real overflow", 0, 0)                                     \
    X(UNDEFINED_REAL, undefinedReal, 143, "undefined real result", 0, 0)                           \
    /* Interrupts and faults. */                                                                   \
    X(INTERRUPT, interrupt, 200, "keyboard interrupt", 0, 0)                                       \
    X(ILLEGAL_INSTRUCTION, illegalInstruction, 202, "illegal instruction:  ", 4, "")               \
    X(ILLEGAL_READ, illegalRead, 203, "illegal memory read [ad = ", 8, "]")                        \
    X(ILLEGAL_WRITE, illegalWrite, 204, "illegal memory write [ad = ", 8, "]")                     \
    X(ILLEGAL_EXECUTION, illegalExecution, 205, "illegal execution [ad = ", 8, "]")

#define VT_TRAP_FIRST_CHECK 128
#define VT_TRAP_LAST_CHECK 143
#define VT_TRAP_NUMBER_MESSAGE "trap #"
#define VT_TRAP_EXCEPTION_MESSAGE "exception #"

#define VT_TRAP_NUMBER(NAME, name, number, message, digits, end) VT_TRAP_##NAME = (number),
enum { VT_TRAPS(VT_TRAP_NUMBER) };
#undef VT_TRAP_NUMBER

#endif
