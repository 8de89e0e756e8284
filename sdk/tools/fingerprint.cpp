/*
 * Hashes the structure of types, signatures and constants into 32-bit numbers.
 * computeTypeFingerprints makes two passes over a universe: the first follows the references
 * between types depth first and stores fprint, so that what a type refers to is finished before it
 * or together with it; the second stores fprint2, which builds on fprint and on the base type's
 * fprint2. The results lie in the declarations themselves and ref reads them there, so
 * typeFingerprint and signatureFingerprint depend on the first pass having run.
 */
#include "fingerprint.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "declarations.h"

namespace vt::sdk {

namespace {

// What each contribution is, so that different structures do not feed the same words.
enum Tag : uint32_t { basic = 1, array, pointer, record, procedure, backReference, field, method, parameter, result, hidden };

// FNV-1a over 32-bit words and counted strings.
class Mix {
public:
    // Takes the bytes by shifting, low end first, so the result does not depend on the byte order
    // of the host.
    Mix& word(uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            h_ ^= v >> (8 * i) & 0xFF;
            h_ *= 16777619u;
        }
        return *this;
    }
    Mix& number(int32_t v) { return word(static_cast<uint32_t>(v)); }
    // The length goes in first, so that neighbouring texts cannot run together: "ab" then "c"
    // feeds other input than "a" then "bc".
    Mix& text(std::string_view s) {
        word(static_cast<uint32_t>(s.size()));
        for (unsigned char c : s) {
            h_ ^= c;
            h_ *= 16777619u;
        }
        return *this;
    }
    int32_t value() const { return static_cast<int32_t>(h_); }

private:
    uint32_t h_ = 2166136261u;
};

// One bit for each attribute; a read-only interface pointer gives 1 | 2 = 3.
uint32_t fieldFlags(const Field& f) { return (f.interfacePointer ? 1u : 0u) | (f.readOnly ? 2u : 0u); }

// The named types a type expression names directly.
template <class F>
void namedIn(const Universe& u, const TypeRef& t, F&& f) {
    if (t.kind == TypeRef::Kind::named) f(u.type(t));
    else if (t.elem) namedIn(u, *t.elem, f);
}

template <class F>
void namedIn(const Universe& u, const Signature& s, F&& f) {
    for (const Param& p : s.params) namedIn(u, p.type, f);
    if (s.result) namedIn(u, *s.result, f);
}

// The named types whose first fingerprints a type's first fingerprint covers.
template <class F>
void references(const Universe& u, const TypeDecl& d, F&& f) {
    // This list must cover each type whose fprint structure() reads; one left out could be read
    // before it is computed. Hidden fields are skipped because only second() looks at them, when
    // the first fingerprints exist.
    if (const TypeDecl* b = u.baseOf(d)) f(*b);
    for (const Field& fd : d.fields)
        if (!fd.hidden) namedIn(u, fd.type, f);
    for (const Method& me : d.methods) namedIn(u, me.sig, f);
    if (d.form == TypeDecl::Form::array || d.form == TypeDecl::Form::pointer) namedIn(u, d.target, f);
    namedIn(u, d.sig, f);
}

class Fingerprinter {
public:
    explicit Fingerprinter(const Universe& u) : u_(u) {}

    // Named types give their fingerprints, which must be computed; those of
    // the component being computed give their names.
    int32_t ref(const TypeRef& t) const {
        switch (t.kind) {
            case TypeRef::Kind::basic: {
                const BasicType* b = basicType(t.basic);
                return Mix().word(Tag::basic).word(b->refCode).number(b->size).value();
            }
            case TypeRef::Kind::array: return Mix().word(Tag::array).number(t.length).number(ref(*t.elem)).value();
            case TypeRef::Kind::pointer: return Mix().word(Tag::pointer).number(ref(*t.elem)).value();
            case TypeRef::Kind::named: {
                const TypeDecl& d = u_.type(t);
                // While a component is being computed its members have no fprint yet, so the name
                // stands in.
                if (component_.count(&d)) return Mix().word(Tag::backReference).text(d.qualified()).value();
                return d.fprint;
            }
        }
        return 0;
    }

    int32_t signature(const Signature& s) const {
        if (s.params.empty() && !s.result) return emptySignatureFingerprint;
        Mix m;
        m.word(Tag::procedure);
        for (const Param& p : s.params) m.word(Tag::parameter).word(static_cast<uint32_t>(p.mode)).number(ref(p.type));
        if (s.result) m.word(Tag::result).number(ref(*s.result));
        // Only the empty signature has the empty signature's fingerprint.
        return m.value() == emptySignatureFingerprint ? emptySignatureFingerprint + 1 : m.value();
    }

    // Types that refer to each other, directly or through others, form a
    // component; the types of a component are computed together, in an
    // order that comes after every component they refer to. Within a
    // component, a type stands for the others by its name, and each type's
    // fingerprint covers the structure of the whole component.
    void computeFirst() {
        for (const auto& m : u_.modules())
            for (const auto& t : m->types)
                if (!index_.count(t.get())) connect(*t);
    }

    int32_t second(const TypeDecl& d) const {
        if (d.form != TypeDecl::Form::record) return d.fprint;
        Mix m;
        m.word(Tag::hidden).number(d.fprint).word(d.finalizer);
        // The base type's fprint2 must already be set, which is why the caller goes level by
        // level.
        if (const TypeDecl* b = u_.baseOf(d)) m.number(b->fprint2);
        for (const Field& f : d.fields)
            if (f.hidden) m.word(Tag::field).text(f.name).number(f.offset).number(ref(f.type)).word(fieldFlags(f));
        return m.value();
    }

private:
    int32_t structure(const TypeDecl& d) const {
        // A procedure type leaves out its own name, so two of them with equal signatures have
        // equal fingerprints; the other forms begin with their qualified name.
        if (d.form == TypeDecl::Form::procedure) return signature(d.sig);
        Mix m;
        m.text(d.qualified());
        switch (d.form) {
            case TypeDecl::Form::record:
                m.word(Tag::record).number(d.size);
                // A base type in the same component has no fingerprint yet and gives 0; its name
                // goes in either way.
                if (const TypeDecl* b = u_.baseOf(d)) m.number(component_.count(b) ? 0 : b->fprint).text(b->qualified());
                for (const Field& f : d.fields)
                    if (!f.hidden) m.word(Tag::field).text(f.name).number(f.offset).number(ref(f.type)).word(fieldFlags(f));
                for (const Method& me : d.methods)
                    m.word(Tag::method).number(me.slot).text(me.name).number(signature(me.sig)).word(me.abstract);
                break;
            case TypeDecl::Form::array: m.word(Tag::array).number(d.length).number(ref(d.target)); break;
            case TypeDecl::Form::pointer: m.word(Tag::pointer).word(d.untraced).number(ref(d.target)); break;
            case TypeDecl::Form::procedure: break;
        }
        return m.value();
    }

    // Tarjan's algorithm: a component is complete when its first type is left.
    void connect(const TypeDecl& d) {
        // The right side is evaluated first (C++17), so size() counts the types before d is
        // inserted: the first type visited gets 0, the next 1.
        size_t mine = index_[&d] = low_[&d] = index_.size();
        stack_.push_back(&d);
        onStack_.insert(&d);
        bool selfReference = false;
        references(u_, d, [&](const TypeDecl& r) {
            if (&r == &d) selfReference = true;
            if (!index_.count(&r)) {
                connect(r);
                low_[&d] = std::min(low_[&d], low_[&r]);
            } else if (onStack_.count(&r)) {
                low_[&d] = std::min(low_[&d], index_[&r]);
            }
        });
        // d reaches an earlier type that is still open, so it stays on the stack for that type to
        // collect. If A (index 0) and B (index 1) refer to each other, B's low becomes 0 and B
        // returns here; A keeps low 0 and takes both.
        if (low_[&d] != mine) return;
        std::vector<const TypeDecl*> members;
        do {
            members.push_back(stack_.back());
            onStack_.erase(stack_.back());
            stack_.pop_back();
        } while (members.back() != &d);
        TypeDecl& first = const_cast<TypeDecl&>(d);
        // component_ is empty here, so each reference gives a finished fprint. A type that refers
        // to itself must take the longer way below, or it would read its own unset fprint.
        if (members.size() == 1 && !selfReference) {
            first.fprint = structure(d);
            return;
        }
        component_.insert(members.begin(), members.end());
        // The order on the stack depends on where the walk began; sorting by name removes that.
        std::sort(members.begin(), members.end(), [](const TypeDecl* a, const TypeDecl* b) { return a->qualified() < b->qualified(); });
        Mix whole;
        for (const TypeDecl* t : members) whole.text(t->qualified()).number(structure(*t));
        // The name is mixed in again because the members share one hash and would otherwise be
        // equal.
        for (const TypeDecl* t : members) const_cast<TypeDecl*>(t)->fprint = Mix().number(whole.value()).text(t->qualified()).value();
        // From now on these types must be read by their fprint, not by name.
        component_.clear();
    }

    const Universe& u_;
    std::set<const TypeDecl*> component_;
    std::map<const TypeDecl*, size_t> index_, low_;
    std::vector<const TypeDecl*> stack_;
    std::set<const TypeDecl*> onStack_;
};

}  // namespace

int32_t constantFingerprint(int32_t value) {
    // Unsigned, so that the right shift brings in zeros and not copies of the sign: 5 gives 10,
    // and the lowest int32_t gives 1.
    uint32_t v = static_cast<uint32_t>(value);
    return static_cast<int32_t>(v << 1 | v >> 31);
}

void computeTypeFingerprints(Universe& u) {
    Fingerprinter f(u);
    f.computeFirst();
    // Base types before their extensions.
    for (int level = 0; level <= 15; ++level)
        for (const auto& m : u.modules())
            for (const auto& t : m->types)
                if (t->level == level) t->fprint2 = f.second(*t);
}

// A fresh Fingerprinter has an empty component_, so named types give their stored fprint.
int32_t typeFingerprint(const Universe& u, const TypeRef& t) { return Fingerprinter(u).ref(t); }

int32_t signatureFingerprint(const Universe& u, const Signature& s) { return Fingerprinter(u).signature(s); }

}  // namespace vt::sdk
