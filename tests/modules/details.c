/* Details seen by a module: the order of the details of a new record and
   what Init is told, the directories, and the searches. */
#include <veltrane/Details.h>

#include "print.h"

VT_MODULE_BODY(Details) {}

/* Shared by both Init procedures. Details_Run clears it before it creates a record whose numbering
   it checks, so the first detail initialised gets order 1. */
static int32_t made;

/* Leaves in the detail the record that Init was given and the next number of made, so that
   Details_Run can check both once Kernel_NewRec has returned. */
static void Made(const char *what, void *obj, void **owner, int32_t *order) {
    *owner = obj;
    *order = ++made;
    /* The record holds its detail already while Init runs. */
    PrintLine(what);
}

/* The cast to Details_Base also holds for an Ext or a Bare, since both begin with their Base part. */
void VT_CALL Details_A_Init(void *self, void *obj) {
    Details_A a = self;
    Made(((Details_Base)obj)->a == self ? "A.Init" : "A.Init: not in the record", obj, &a->owner, &a->order);
}

void VT_CALL Details_B_Init(void *self, void *obj) {
    Details_B b = self;
    Made(((Details_Ext)obj)->b == self ? "B.Init" : "B.Init: not in the record", obj, &b->owner, &b->order);
}

/* A failed check prints its text after "FAIL " and the run goes on. Long texts are cut at 95
   characters, which leaves the last byte of line for the zero. */
static void Check(int ok, const char *what) {
    if (!ok) {
        char line[96] = "FAIL ";
        int i = 5;
        while (*what && i < 95) line[i++] = *what++;
        line[i] = 0;
        PrintLine(line);
    } else {
        PrintLine(what);
    }
}

#define T(d) ((Kernel_Type)(d))

void VT_CALL Details_Run(void) {
    made = 0;
    Details_Ext e = (Details_Ext)Kernel_NewRec((int32_t)Details_Ext_rec_desc);
    Check(e && e->base.a && e->b, "ext has A and B");
    Check(e->base.a->owner == e && e->b->owner == e, "Init was given the record");
    Check(e->base.a->order == 1 && e->b->order == 2, "A before B");
    Check(e->p == 0, "plain pointer field NIL");

    Kernel_DetailDirectory de = Kernel_DetailsOf(T(Details_Ext_rec_desc));
    Kernel_DetailDirectory db = Kernel_DetailsOf(T(Details_Base_rec_desc));
    /* A directory lists only the details its own type adds: B lies at offset 8, behind the Base
       part, and A is reached through base. */
    Check(de && de->num == 1 && de->desc[0].offset == 8 && de->base == db, "Ext directory: B, base Base's");
    Check(db && db->num == 1 && db->desc[0].offset == 0 && db->base == 0, "Base directory: A, no base");
    Check(de->desc[0].typ == (int32_t)Details_B_desc, "entry type B");

    /* Starting again from 0 lets made == 1 below show that exactly one Init ran for the Bare. */
    made = 0;
    Details_Bare r = (Details_Bare)Kernel_NewRec((int32_t)Details_Bare_rec_desc);
    Kernel_DetailDirectory dr = Kernel_DetailsOf(T(Details_Bare_rec_desc));
    /* Bare adds no detail but inherits one, so it still needs a directory, an empty one that leads
       to Base's. */
    Check(dr && dr->num == 0 && dr->base == db, "Bare directory: num 0, base Base's");
    Check(r->base.a && r->base.a->owner == r && made == 1, "Bare has A");
    Check(Kernel_DetailsOf(T(Details_None_rec_desc)) == 0, "None has no directory");
    Check(Kernel_DetailsOf(T(Details_Plain_desc)) == 0, "Plain has no directory");

    Check((void *)Kernel_ThisDetail(e, T(Details_A_desc)) == e->base.a, "ThisDetail(A pointer)");
    Check((void *)Kernel_ThisDetail(e, T(Details_A_rec_desc)) == e->base.a, "ThisDetail(A record)");
    Check((void *)Kernel_ThisDetail(e, T(Details_B_desc)) == e->b, "ThisDetail(B)");
    Check(Kernel_ThisDetail(r, T(Details_B_desc)) == 0, "ThisDetail(B) of Bare NIL");
    Check(Kernel_ThisDetail(e, T(Details_Plain_desc)) == 0, "ThisDetail(Plain) NIL");
    Check(Kernel_ThisVisibleDetail(e, T(Details_A_desc)) == (Kernel_Detail)e->base.a, "ThisVisibleDetail(A pointer)");
    /* Unlike ThisDetail above, this search is expected to take only the pointer type. */
    Check(Kernel_ThisVisibleDetail(e, T(Details_A_rec_desc)) == 0, "ThisVisibleDetail(A record) NIL");
    Check(Kernel_ThisVisibleDetail(e, T(Details_B_desc)) == (Kernel_Detail)e->b, "ThisVisibleDetail(read-only B)");

    /* A search for A is to accept the SubA in s, but not the reverse: the plain A of an Ext does
       not answer a search for SubA. */
    Details_Other o = (Details_Other)Kernel_NewRec((int32_t)Details_Other_rec_desc);
    Check(o->s && (void *)Kernel_ThisDetail(o, T(Details_A_desc)) == o->s, "ThisDetail(A) finds SubA");
    Check(Kernel_ThisDetail(o, T(Details_SubA_desc)) == (Kernel_Detail)o->s, "ThisDetail(SubA)");
    Check(Kernel_ThisDetail(e, T(Details_SubA_desc)) == 0, "ThisDetail(SubA) of Ext NIL");
}
