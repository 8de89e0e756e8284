// Reads every unit of .debug_line into rows of the line-number state
// machine. The file names of a unit are merged into one table per object;
// rows are checked to lie inside the code section their sequence's address
// names, so that a row can never place a line outside the module's code.
#include "debug_lines.h"

#include <map>

namespace vt::sdk {

namespace {

enum : uint8_t {
    lnsCopy = 1, lnsAdvancePc, lnsAdvanceLine, lnsSetFile, lnsSetColumn, lnsNegateStmt, lnsSetBasicBlock,
    lnsConstAddPc, lnsFixedAdvancePc, lnsSetPrologueEnd, lnsSetEpilogueBegin, lnsSetIsa,
};
enum : uint8_t { lneEndSequence = 1, lneSetAddress, lneDefineFile, lneSetDiscriminator, lneLoUser = 0x80 };
// The number of operands of each standard opcode, which a header must not contradict.
constexpr uint8_t standardOperands[] = {0, 0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1};
enum : uint64_t { lnctPath = 1, lnctDirectoryIndex = 2 };
enum : uint64_t {
    formBlock2 = 0x03, formBlock4 = 0x04, formData2 = 0x05, formData4 = 0x06, formData8 = 0x07, formString = 0x08,
    formBlock = 0x09, formBlock1 = 0x0A, formData1 = 0x0B, formStrp = 0x0E, formUdata = 0x0F, formData16 = 0x1E,
    formLineStrp = 0x1F,
};

// Cuts after the last slash or backslash; a path with neither comes back whole.
std::string baseName(const std::string& path) {
    size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Reads one unit: read() checks the header, fills files_ and runs the line program, whose rows go
// to out_. Each unit gets a new reader, while c_, out_ and fileIndex_ belong to the caller and
// carry over from unit to unit.
class UnitReader {
public:
    UnitReader(DebugCursor& c, LineTable& out, std::map<std::string, uint32_t>& fileIndex)
        : c_(c), out_(out), fileIndex_(fileIndex) {}

    void read() {
        uint32_t length = c_.u32();
        if (length >= 0xFFFFFFF0u) c_.fail("a unit in the 64-bit DWARF format, which 32-bit code never needs");
        // Taking the unit whole moves c_ on to the next one and bounds the reads below to this
        // unit.
        DebugCursor unit = c_.take(length, "the unit");
        version_ = unit.u16();
        if (version_ < 2 || version_ > 5) unit.fail("line table version " + std::to_string(version_) + "; versions 2 to 5 are read");
        if (version_ >= 5) {
            if (uint8_t a = unit.u8(); a != 4) unit.fail("addresses of " + std::to_string(a) + " bytes; i386 code has 4");
            if (uint8_t s = unit.u8(); s != 0) unit.fail("segment selectors of " + std::to_string(s) + " bytes");
        }
        uint32_t headerLength = unit.u32();
        // The program starts where the header length says, not where the reading of the tables
        // stops, so header bytes left unread are passed over.
        DebugCursor header = unit.take(headerLength, "the header");
        minInstruction_ = header.u8();
        if (minInstruction_ == 0) header.fail("a minimum instruction length of 0");
        if (version_ >= 4) {
            if (uint8_t ops = header.u8(); ops != 1) header.fail(std::to_string(ops) + " operations per instruction; i386 has 1");
        }
        header.u8();  // is_stmt: every row counts, statement or not, as addr2line reads them
        lineBase_ = static_cast<int8_t>(header.u8());
        lineRange_ = header.u8();
        // program() divides by the range to split special opcodes, as advance() divides by the
        // minimum instruction length.
        if (lineRange_ == 0) header.fail("a line range of 0");
        opcodeBase_ = header.u8();
        if (opcodeBase_ == 0) header.fail("an opcode base of 0");
        // Indexed by opcode; slot 0 stays unused because 0 introduces extended opcodes. Opcodes
        // from 13 on have no entry in standardOperands, so the header's count is taken for them
        // and program() skips them by it.
        operands_.assign(opcodeBase_, 0);
        for (unsigned op = 1; op < opcodeBase_; ++op) {
            operands_[op] = header.u8();
            if (op < sizeof standardOperands && operands_[op] != standardOperands[op])
                header.fail("standard opcode " + std::to_string(op) + " given " + std::to_string(operands_[op]) + " operands; it has " +
                            std::to_string(standardOperands[op]));
        }
        if (version_ >= 5) readEntryTablesV5(header);
        else readEntryTablesV2(header);
        program(unit);
    }

private:
    // Gives a file's number in the object's table, adding its bare name when new. The size is read
    // before the push, so a new name gets the index it is about to fill; "a/x.h" and "b/x.h" share
    // one number.
    uint32_t addFile(const std::string& path) {
        std::string name = baseName(path);
        auto [it, fresh] = fileIndex_.emplace(name, static_cast<uint32_t>(out_.files.size()));
        if (fresh) out_.files.push_back(name);
        return it->second;
    }

    void readEntryTablesV2(DebugCursor& h) {
        // An empty string ends each list. The directories are only passed over, as names are kept
        // without them.
        while (!h.string().empty()) {
        }
        files_.push_back(0);  // file 0 is not used before version 5
        for (std::string name = h.string(); !name.empty(); name = h.string()) {
            h.uleb(), h.uleb(), h.uleb();  // directory, time, length
            files_.push_back(addFile(name));
        }
    }

    // One entry of the version 5 directory or file table; the path, if any.
    std::string entryV5(DebugCursor& h, const std::vector<std::pair<uint64_t, uint64_t>>& format) {
        std::string path;
        for (const auto& [content, form] : format) {
            std::string s;
            switch (form) {
                case formString: s = h.string(); break;
                case formLineStrp: s = debugString(c_.object(), ".debug_line_str", h.offsetInto(".debug_line_str"), h); break;
                case formStrp: s = debugString(c_.object(), ".debug_str", h.offsetInto(".debug_str"), h); break;
                case formUdata: h.uleb(); break;
                case formData1: h.u8(); break;
                case formData2: h.u16(); break;
                case formData4: h.u32(); break;
                case formData8: h.u64(); break;
                case formData16: h.skip(16, "a 16-byte value"); break;
                case formBlock: h.skip(h.uleb(), "a block"); break;
                case formBlock1: h.skip(h.u8(), "a block"); break;
                case formBlock2: h.skip(h.u16(), "a block"); break;
                case formBlock4: h.skip(h.u32(), "a block"); break;
                default: h.fail("an entry of form " + std::to_string(form) + ", which a line table header does not use");
            }
            if (content == lnctPath) {
                if (form != formString && form != formLineStrp && form != formStrp) h.fail("a path that is not a string");
                path = s;
            }
        }
        return path;
    }

    void readEntryTablesV5(DebugCursor& h) {
        // The directory table comes first in the same shape, so it is read to get past it and its
        // paths are dropped.
        for (bool directories : {true, false}) {
            std::vector<std::pair<uint64_t, uint64_t>> format(h.u8());
            // A braced list is evaluated left to right, which keeps the content code before its
            // form.
            for (auto& f : format) f = {h.uleb(), h.uleb()};
            uint64_t count = h.uleb();
            // An entry with fields takes at least one byte, so a larger count cannot fit. The
            // check also bounds the loop when the format has no fields and entries take no bytes.
            if (count > h.end() - h.at()) h.fail(std::to_string(count) + " entries in a header that has not the bytes for them");
            for (uint64_t i = 0; i < count; ++i) {
                std::string path = entryV5(h, format);
                if (!directories) files_.push_back(addFile(path));
            }
        }
    }

    // Turns the current state into a row. File and line are checked here, not when an opcode sets
    // them, so they may be out of range between rows; an end row has to pass the same checks.
    void emit(DebugCursor& p, bool end) {
        if (section_ == 0) p.fail("a row before the sequence's address is set");
        if (file_ >= files_.size() || (version_ < 5 && file_ == 0))
            p.fail("a row of file " + std::to_string(file_) + "; the table lists " + std::to_string(files_.size() - (version_ < 5)));
        const CoffSection& s = c_.object().sections[section_ - 1];
        if (!s.isCode()) p.fail("a row in section " + s.name + ", which holds no code");
        // An address equal to the size is let through, since an end row stands just after the last
        // byte: in a section of 64 bytes, 64 passes and 65 fails.
        if (address_ > s.size) p.fail("a row at address " + std::to_string(address_) + " past the end of " + s.name);
        if (line_ < 0 || line_ > UINT32_MAX) p.fail("a row of line " + std::to_string(line_));
        out_.rows.push_back({{section_, static_cast<uint32_t>(address_)}, files_[file_], static_cast<uint32_t>(line_), end});
    }

    void advance(DebugCursor& p, uint64_t by) {
        // The first test keeps the product within 32 bits, so the 64-bit sum in the second cannot
        // wrap.
        if (by > UINT32_MAX / minInstruction_ || address_ + by * minInstruction_ > UINT32_MAX)
            p.fail("an address advanced past 32 bits");
        address_ += by * minInstruction_;
    }

    // The state at the start of a sequence; section 0 marks the address as not yet set.
    void reset() {
        section_ = 0;
        address_ = 0;
        file_ = 1;
        line_ = 1;
    }

    void program(DebugCursor& p) {
        reset();
        while (!p.atEnd()) {
            uint8_t op = p.u8();
            if (op >= opcodeBase_) {
                // A special opcode moves address and line and adds a row, all in one byte. With
                // opcode base 13, line base -5 and range 14, opcode 75 gives 62: 62 / 14 = 4
                // address steps, and -5 + 62 % 14 = 1 line.
                unsigned adjusted = op - opcodeBase_;
                advance(p, adjusted / lineRange_);
                line_ += lineBase_ + static_cast<int>(adjusted % lineRange_);
                emit(p, false);
                continue;
            }
            switch (op) {
                case 0: extended(p); break;
                case lnsCopy: emit(p, false); break;
                case lnsAdvancePc: advance(p, p.uleb()); break;
                case lnsAdvanceLine: {
                    int64_t by = p.sleb();
                    // Limiting each step to 32 bits keeps the 64-bit line_ from overflowing,
                    // however many steps a unit holds.
                    if (by > INT32_MAX || by < INT32_MIN) p.fail("a line advanced by " + std::to_string(by));
                    line_ += by;
                    break;
                }
                // The number is looked up when a row is emitted, so the file may still be defined
                // in between.
                case lnsSetFile: file_ = p.uleb(); break;
                // The address step of special opcode 255, without its line change or row: (255 -
                // 13) / 14 = 17 with the values above.
                case lnsConstAddPc: advance(p, (255u - opcodeBase_) / lineRange_); break;
                case lnsFixedAdvancePc: {
                    uint16_t by = p.u16();
                    // The operand is a plain 2-byte count of bytes, not scaled by minInstruction_,
                    // hence no call of advance().
                    if (address_ + by > UINT32_MAX) p.fail("an address advanced past 32 bits");
                    address_ += by;
                    break;
                }
                case lnsSetColumn:
                case lnsNegateStmt:
                case lnsSetBasicBlock:
                case lnsSetPrologueEnd:
                case lnsSetEpilogueBegin:
                case lnsSetIsa:
                default:
                    for (unsigned i = 0; i < operands_[op]; ++i) p.uleb();
                    break;
            }
        }
    }

    // The length counts the opcode byte as well as its operands. Taking that many bytes first
    // leaves p at the next opcode, whatever the cases below read.
    void extended(DebugCursor& p) {
        uint64_t length = p.uleb();
        if (length == 0) p.fail("an extended opcode of length 0");
        DebugCursor e = p.take(length, "an extended opcode");
        uint8_t op = e.u8();
        switch (op) {
            case lneEndSequence:
                // The row uses the sequence's last state, so it must come before the reset.
                emit(e, true);
                reset();
                break;
            case lneSetAddress: {
                if (length != 5) e.fail("an address of " + std::to_string(length - 1) + " bytes; i386 code has 4");
                ObjectAddress a = e.address();
                if (a.section == 0) e.fail("an address without the relocation that names its section");
                section_ = a.section;
                address_ = a.offset;
                break;
            }
            case lneDefineFile:
                if (version_ >= 5) e.fail("DW_LNE_define_file, which version 5 does not have");
                // The file takes the unit's next number: after two files in a version 4 header, it
                // is file 3.
                files_.push_back(addFile(e.string()));
                e.uleb(), e.uleb(), e.uleb();
                break;
            case lneSetDiscriminator: e.uleb(); break;
            default:
                if (op < lneLoUser) e.fail("extended opcode " + std::to_string(op) + ", which no DWARF version defines");
                return;  // a vendor's opcode: its length says how far to skip
        }
        if (!e.atEnd()) e.fail("an extended opcode longer than its operands");
    }

    DebugCursor& c_;
    LineTable& out_;
    std::map<std::string, uint32_t>& fileIndex_;
    std::vector<uint32_t> files_;  // the unit's file numbers in the object's table
    uint16_t version_ = 0;
    uint8_t minInstruction_ = 1, lineRange_ = 1, opcodeBase_ = 1;
    int8_t lineBase_ = 0;
    std::vector<uint8_t> operands_;
    int section_ = 0;
    uint64_t address_ = 0, file_ = 1;
    int64_t line_ = 1;
};

}  // namespace

// One name index serves the whole section, which lets units share file entries. The loop ends
// because each read() takes at least a length word from c.
LineTable readLineTable(const CoffObject& object) {
    LineTable out;
    DebugSection s(object, ".debug_line");
    if (!s.present()) return out;
    std::map<std::string, uint32_t> fileIndex;
    DebugCursor c(s, 0, s.size());
    while (!c.atEnd()) UnitReader(c, out, fileIndex).read();
    return out;
}

}  // namespace vt::sdk
