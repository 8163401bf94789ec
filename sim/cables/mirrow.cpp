/*
 * Simulates the cable's device side: Execute sends each host byte to the Mpsse parser in bit mode
 * 02, where a 0x10 data block after a program-line pulse is counted and CRC-checked as the FPGA
 * image, or to Fifo in mode 40, which splits bytes into commands and operands that drive the JTAG
 * chain, registers, supply and replies. SetBitMode chooses the parser and latches the configured
 * flag from the image on switching to 20 or 40. FastExecute walks FIFO bytes itself, answers
 * shifts with all ones and hands every other byte to Execute singly. Both parsers keep their state
 * between calls, so a command may span writes.
 */
#include "cables/mirrow.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "scenario/trace.h"

namespace sim {

using nlohmann::json;

namespace {

// TCK divisors of 30 MHz by table index (1..31).
constexpr uint32_t Divisors[32] = {0,   2,   3,   4,   5,   6,   8,   9,   10,  12,  15,  20,  30,  40,  50,  60,
                                   75,  80,  90,  100, 120, 150, 200, 250, 300, 375, 500, 600, 750, 800, 900, 1000};

// One byte of the reflected CRC-32 (polynomial EDB88320), the table built once on first call; the
// running value starts at FFFFFFFF and is inverted at the end, as ImageComplete and the image
// trace line do.
uint32_t Crc32Step(uint32_t Crc, uint8_t Byte)
{
    // By table: every run checks an image of some 130 kB.
    static const auto Table = [] {
        std::array<uint32_t, 256> table{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int i = 0; i < 8; ++i)
                c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
            table[n] = c;
        }
        return table;
    }();
    return (Crc >> 8) ^ Table[(Crc ^ Byte) & 0xFF];
}

// The first byte from From on that is no operand (bit 7 clear), or End.
const uint8_t* OperandsEnd(const uint8_t* From, const uint8_t* End)
{
    // A word at a time: the first byte whose top bit is clear ends the run.
    while (End - From >= 8) {
        uint64_t word;
        // memcpy reads the eight bytes with no alignment requirement.
        std::memcpy(&word, From, sizeof word);
        // Inverting sets the top bit of each command byte, and the mask keeps only those bits, so
        // commands is non-zero exactly when some byte in the word is below 80.
        if (const uint64_t commands = ~word & 0x8080808080808080ull)
            return From + (__builtin_ctzll(commands) >> 3);
        From += 8;
    }
    // The last fewer-than-eight bytes are scanned singly; End comes back when all are operands.
    return std::find_if(From, End, [](uint8_t Byte) { return Byte < 0x80; });
}

// Upper-case hex zero-padded to Digits: Hex16(0x8100, 4) gives 8100. The buffer holds any 64-bit
// value's 16 digits.
std::string Hex16(uint64_t Value, int Digits)
{
    char text[24];
    std::snprintf(text, sizeof text, "%0*llX", Digits, static_cast<unsigned long long>(Value));
    return text;
}

// Two decimals for the vdd= and volts= fields: 3.3 gives 3.30.
std::string Volts(double V)
{
    char text[24];
    std::snprintf(text, sizeof text, "%.2f", V);
    return text;
}

// An absent key keeps Default; a present key holding anything but an integer, a float included,
// throws ConfigError naming What.Key, such as calibration.adc_0v.
int ConfigInt(const json& Object, const char* Key, int Default, const std::string& What)
{
    if (!Object.contains(Key))
        return Default;
    const json& v = Object.at(Key);
    if (!v.is_number_integer())
        throw ConfigError(What + "." + Key + ": an integer is wanted");
    return v.get<int>();
}

} // namespace

// Reads the optional scenario keys, rejecting unknown keys or values with ConfigError, then lays
// out the calibration memory from the points as finally set. FChain is built with FMask, which
// works only because FMask is declared before FChain.
MirrowProtocol::MirrowProtocol(const json& Device)
    : CableProtocol("mirrow", Device),
      FMask(TraceMask::FromJson(Device)),
      FChain(Chain::DevicesOf(Device), Who(), FMask)
{
    FChain.SetTdoFault(FaultConfig().WrongTdo);
    // Device need not be an object, so every key lookup is guarded by is_object; without p, the P
    // pin drives nothing on the chain.
    if (Device.is_object() && Device.contains("p")) {
        const json& p = Device.at("p");
        if (p == "trst")
            FPIsTrst = true;
        else if (p != "none")
            throw ConfigError("p: \"none\" or \"trst\" is wanted");
    }
    if (Device.is_object() && Device.contains("fpga")) {
        const json& f = Device.at("fpga");
        ConfigKeys(f, {"sync", "never_done"}, "fpga");
        if (f.contains("sync")) {
            const json& s = f.at("sync");
            if (s == "silent")
                FSyncFault = SyncFault::Silent;
            else if (s == "wrong")
                FSyncFault = SyncFault::Wrong;
            else if (s == "extra")
                FSyncFault = SyncFault::Extra;
            else
                throw ConfigError("fpga.sync: \"silent\", \"wrong\" or \"extra\" is wanted");
        }
        // json's value() throws its own type error, not ConfigError, when never_done holds a
        // non-boolean.
        FNeverDone = f.value("never_done", false);
    }
    if (Device.is_object() && Device.contains("calibration")) {
        const json& c = Device.at("calibration");
        ConfigKeys(c, {"adc_0v", "adc_5v", "dac_0v", "dac_5v", "bad_pair", "replies"}, "calibration");
        // Absent points keep their defaults, 40, 4040, 0 and 4000.
        FAdc0 = ConfigInt(c, "adc_0v", FAdc0, "calibration");
        FAdc5 = ConfigInt(c, "adc_5v", FAdc5, "calibration");
        FDac0 = ConfigInt(c, "dac_0v", FDac0, "calibration");
        FDac5 = ConfigInt(c, "dac_5v", FDac5, "calibration");
        if (c.contains("bad_pair"))
            FBadPair = ConfigUnsigned(c.at("bad_pair"), "calibration.bad_pair");
        if (c.contains("replies"))
            FCalibrationReplies = ConfigUnsigned(c.at("replies"), "calibration.replies");
    }
    if (Device.is_object() && Device.contains("target")) {
        const json& t = Device.at("target");
        ConfigKeys(t, {"supply", "volts", "overcurrent", "error_code"}, "target");
        const std::string supply = t.value("supply", std::string("target"));
        if (supply == "target")
            FSupply = Supply::Target;
        else if (supply == "cable")
            FSupply = Supply::Cable;
        else if (supply == "off")
            FSupply = Supply::Off;
        else
            throw ConfigError("target.supply: \"target\", \"cable\" or \"off\" is wanted");
        if (t.contains("volts")) {
            if (!t.at("volts").is_number())
                throw ConfigError("target.volts: a number is wanted");
            FTargetVolts = t.at("volts").get<double>();
        }
        FOvercurrent = t.value("overcurrent", false);
        if (t.contains("error_code"))
            FErrorCode = static_cast<uint8_t>(ConfigUnsigned(t.at("error_code"), "target.error_code") & 0x7F);
    }
    // The calibration memory: made-up bytes, the four points at their
    // places (16-bit little endian from byte 16, 18, 24, 26).
    for (int i = 0; i < 36; ++i)
        FCalibration[i] = static_cast<uint8_t>(0x30 + 7 * i);
    // Little-endian: put16(18, 4040) stores C8 at byte 18 and 0F at byte 19.
    const auto put16 = [this](int At, int Value) {
        FCalibration[At] = static_cast<uint8_t>(Value & 0xFF);
        FCalibration[At + 1] = static_cast<uint8_t>((Value >> 8) & 0xFF);
    };
    // These overwrite the filler, so calibration addresses 48..51 and 56..59 read back the four
    // points.
    put16(16, FAdc0);
    put16(18, FAdc5);
    put16(24, FDac0);
    put16(26, FDac5);
}

// ---- the FTDI chip

bool MirrowProtocol::SetBitMode(uint8_t Mask, uint8_t Mode)
{
    Protocol::SetBitMode(Mask, Mode);
    // Any pending run of waits is traced before the mode changes.
    EndWaits();
    FMode = Mode;
    // Mode 00 resets only the MPSSE parser, pending data count included; an upload in progress and
    // the FPGA's parser are left alone.
    if (Mode == 0x00) {
        FMpsseCommand = 0;
        FMpsseOperands.clear();
        FMpsseData = 0;
    }
    // Each switch to 20 while receiving traces the byte count and the finished CRC (the running
    // value inverted).
    if (Mode == 0x20 && FReceiving)
        TraceEvent("fpga image bytes=" + std::to_string(FImageBytes) + " crc=" + Hex16(FImageCrc ^ 0xFFFFFFFF, 8) +
                   " done=" + (ImageComplete() ? "1" : "0"));
    // Configured is latched only on switching to 20 or 40: image bytes arriving later change
    // nothing until the next such switch, and a switch to 00 or 02 leaves the flag as it was.
    if (Mode == 0x20 || Mode == 0x40)
        FConfigured = ImageComplete();
    if (Mode == 0x40) {
        // The FPGA parser restarts at 11 with no operands, so operands before any command are
        // reported as strays.
        FCommand = 0x11;
        FOperands = 0;
    }
    return true;
}

// Bit 3 is set only in mode 20 with the flag latched; in any other mode GetBitMode reads 0,
// configured or not.
uint8_t MirrowProtocol::GetBitMode()
{
    // CBUS bit 3: the FPGA's configuration done.
    return FMode == 0x20 && FConfigured ? 0x08 : 0x00;
}

void MirrowProtocol::ResetDevice()
{
    // Bit mode, image state and both parsers are left as they were.
    Purge();
}

void MirrowProtocol::SessionOpened()
{
    // The calibration reply limit counts afresh for each session.
    FCalibrationSent = 0;
}

void MirrowProtocol::SessionClosed()
{
    if (!Fast())
        EndWaits();
    // An unplugged cable drops the supply, so a later plug-in starts with power off.
    if (FPowerOn && !Present()) {
        FPowerOn = false;
        TraceEvent("power off unplugged");
    }
    if (!Fast())
        FChain.EndOfSession();
}

void MirrowProtocol::FastExecute(const uint8_t* Data, size_t Count)
{
    // Replies are held for the whole call; each fallback to Execute sends the held ones first,
    // keeping the device's reply order.
    TReplyBatch replies(*this);
    // Outside FIFO mode (the image's upload) the bytes go as the device
    // takes them, the block at once: no data byte changes the mode.
    if (FMode != 0x40) {
        Execute(Data, Count);
        return;
    }
    // Only what goes through Execute changes the image's state.
    bool fifo = FConfigured;
    for (size_t i = 0; i < Count; ++i) {
        const uint8_t b = Data[i];
        const bool shift = (FCommand & 0xF0) == 0x40;
        // Operands of shifts, pins (20), the long wait (12) and short waits (5x) are handled here
        // with no chain; register writes, measures and clock-mode bytes fall through to Execute.
        if (fifo && (b & 0x80) && (shift || FCommand == 0x20 || FCommand == 0x12 || (FCommand & 0xF0) == 0x50)) {
            // These operands answer nothing, so the whole run is skipped: after 20, bytes C1 C5 81
            // 11 make OperandsEnd stop at the 11, i becomes its index minus one, and the loop's
            // ++i lands on it. FOffset is advanced here because continue skips the increment
            // below.
            if (!shift || !(FCommand & 0x08)) {
                // Operands that answer nothing, as a TMS clock's pin bytes:
                // the run of them at once.
                const size_t end = static_cast<size_t>(OperandsEnd(Data + i + 1, Data + Count) - Data);
                FOperands += static_cast<uint32_t>(end - i);
                FOffset += end - i;
                i = end - 1;
                continue;
            }
            // A captured shift's data byte answers its bits, all 1, at 7-n .. 6.
            const uint32_t k = FOperands++;
            // Command 4A's first data byte carries (2 + 1) = 3 bits, so the reply is 07 << 4 = 70,
            // the same byte ShiftData gives for an all-ones TDO.
            const unsigned bits = k == 0 ? (FCommand & 7) + 1u : 7u;
            replies.Add(static_cast<uint8_t>(((1u << bits) - 1) << (7 - bits)));
        } else if (fifo && FCommand == 0x14 && FOperands == 0 && b >= 0x81 && b <= 0x9F) {
            // A clock index, which a run's waits set twice each.
            ++FOperands;
            // Only the index is taken here; a following B2 or A2 falls through to Execute, whose
            // Operand sees FOperands already at 1. An index outside 81..9F goes to Execute and is
            // reported there.
            SetClockIndex(b);
        } else if (fifo && !(b & 0x80) &&
                   (b == 0x11 || b == 0x12 || b == 0x14 || b == 0x20 || (b & 0xF0) == 0x40 || (b & 0xF0) == 0x50)) {
            // Unlike Command, this only resets the parser: no run of waits ends, the chain does
            // not elapse, and a 5x wait adds no wait ticks.
            FCommand = b;
            FOperands = 0;
        } else {
            // Everything else as the device does it, after the replies so far.
            replies.Send();
            Execute(&b, 1);
            fifo = FConfigured;
            continue;
        }
        // Every byte counts once, as in Execute, so the at= of error lines matches in both paths.
        ++FOffset;
    }
}

void MirrowProtocol::SetClockIndex(uint8_t Operand)
{
    // Only the low five bits are kept: operand 8C gives index 12, divisor 30, 1 MHz. Both callers
    // accept only 81..9F, so index 0 and its zero divisor never reach the division below.
    FClockIndex = Operand & 0x1F;
    if (FMask.Clock) {
        // A run's waits switch the clock twice each: no string is built
        // piece by piece for every line.
        char line[64] = "clock index=";
        // line + 12 is just past the prefix; an index needs at most two digits.
        char* end = std::to_chars(line + 12, line + 24, FClockIndex).ptr;
        end = std::copy_n(" hz=", 4, end);
        // The frequency is at most 15000000, which fits in the room left.
        end = std::to_chars(end, line + sizeof line, 30000000 / Divisors[FClockIndex]).ptr;
        TraceEvent(std::string_view(line, static_cast<size_t>(end - line)));
    }
}

bool MirrowProtocol::ImageComplete() const
{
    // One byte too many or too few, a CRC mismatch, or never_done leaves the FPGA unconfigured.
    return FReceiving && !FNeverDone && FImageBytes == ImageLength && (FImageCrc ^ 0xFFFFFFFF) == ImageCrc;
}

void MirrowProtocol::Execute(const uint8_t* Data, size_t Count)
{
    // Modes 00 and 20 take no data, so each byte there is an error; every byte advances FOffset,
    // which error lines report.
    for (size_t i = 0; i < Count; ++i) {
        if (FMode == 0x02)
            Mpsse(Data[i]);
        else if (FMode == 0x40)
            Fifo(Data[i]);
        else
            Error(Data[i], "no bit mode for data");
        ++FOffset;
    }
}

void MirrowProtocol::Mpsse(uint8_t Byte)
{
    // A pending 0x10 block takes bytes before any parsing, so image bytes that look like commands
    // are never read as commands.
    if (FMpsseData > 0) {
        --FMpsseData;
        ImageByte(Byte);
        return;
    }
    if (FMpsseCommand == 0) {
        FMpsseCommand = Byte;
        FMpsseOperands.clear();
    } else {
        FMpsseOperands.push_back(Byte);
    }
    // Only 80, 82, 86 and 10 wait for two operands; every other command, known or unknown, runs at
    // once with none.
    size_t needed = 0;
    switch (FMpsseCommand) {
    case 0x80:
    case 0x82:
    case 0x86:
    case 0x10:
        needed = 2;
        break;
    default:
        break;
    }
    if (FMpsseOperands.size() < needed)
        return;
    const uint8_t command = FMpsseCommand;
    // Cleared before it runs, so the byte after it always opens a new command.
    FMpsseCommand = 0;
    MpsseCommand(command, FMpsseOperands);
}

void MirrowProtocol::MpsseCommand(uint8_t Command, const std::vector<uint8_t>& Operands)
{
    switch (Command) {
    case 0x80:
        FLowBits = Operands[0];
        return;
    case 0x82:
        FHighBits = Operands[0];
        // The program line follows bit 7 of the value only while bit 7 of the direction drives it:
        // 82 00 80 pulls it low, 82 80 80 ends the pulse.
        if (Operands[1] & 0x80)
            ProgramLine(Operands[0] & 0x80);
        return;
    case 0x81:
        Reply(FLowBits);
        return;
    case 0x83:
        Reply(FHighBits);
        return;
    case 0x10:
        // Little-endian count plus one: 10 FF FF announces 65536 bytes, 10 00 00 one byte.
        FMpsseData = (uint64_t{Operands[1]} << 8 | Operands[0]) + 1;
        return;
    case 0x85:
    case 0x86:
    case 0x87:
    case 0x8A:
    case 0x8B:
    case 0x8D:
        return;
    default:
        break;
    }
    // The engine's answer to a command it does not know.
    switch (FSyncFault) {
    case SyncFault::Silent:
        TraceEvent("fault sync silent byte=" + HexByte(Command));
        return;
    case SyncFault::Wrong:
        TraceEvent("fault sync wrong byte=" + HexByte(Command));
        Reply(0xFA);
        // The echo differs from the command in its lowest bit.
        Reply(static_cast<uint8_t>(Command ^ 0x01));
        return;
    case SyncFault::Extra:
        TraceEvent("fault sync extra byte=" + HexByte(Command));
        Reply(0xFA);
        Reply(Command);
        Reply(0x00);
        return;
    case SyncFault::None:
        Reply(0xFA);
        Reply(Command);
        return;
    }
}

void MirrowProtocol::ProgramLine(bool High)
{
    // Low clears the receiving and configured flags and drops the supply; its trace line appears
    // only on the first low of a pulse.
    if (!High) {
        if (!FProgramLow)
            TraceEvent("fpga program");
        FProgramLow = true;
        FReceiving = false;
        FConfigured = false;
        if (FPowerOn) {
            FPowerOn = false;
            TraceEvent("power off");
        }
        return;
    }
    // A high starts a fresh count and CRC only when it ends a low, so repeated highs leave an
    // upload in progress alone.
    if (FProgramLow) {
        FProgramLow = false;
        FReceiving = true;
        FImageBytes = 0;
        FImageCrc = 0xFFFFFFFF;
    }
}

void MirrowProtocol::ImageByte(uint8_t Byte)
{
    // Outside a receiving window bytes are dropped uncounted; bytes past ImageLength still count
    // and make ImageComplete false.
    if (!FReceiving)
        return;
    ++FImageBytes;
    FImageCrc = Crc32Step(FImageCrc, Byte);
}

// ---- the FPGA

void MirrowProtocol::Error(uint8_t Byte, const std::string& What)
{
    // FErrors is what ProtocolErrors reports.
    ++FErrors;
    TraceEvent("error byte=" + HexByte(Byte) + " at=" + std::to_string(FOffset) + " " + What);
}

void MirrowProtocol::Fifo(uint8_t Byte)
{
    // Unconfigured bytes are dropped, traced once until a byte arrives while configured.
    if (!FConfigured) {
        if (!FUnconfiguredSeen)
            TraceEvent("fpga unconfigured");
        FUnconfiguredSeen = true;
        return;
    }
    FUnconfiguredSeen = false;
    if (Byte & 0x80)
        Operand(Byte);
    else
        Command(Byte);
}

void MirrowProtocol::Command(uint8_t Byte)
{
    // Every command except a wait ends the run of waits, so neighbouring 12 and 5x commands sum
    // into one wait line; each command byte costs one 60 MHz tick on the chain.
    const bool waits = Byte == 0x12 || (Byte & 0xF0) == 0x50;
    if (!waits)
        EndWaits();
    FCommand = Byte;
    FOperands = 0;
    FChain.Elapse(TickTicks);
    switch (Byte) {
    case 0x11:
    case 0x12:
    case 0x13:
    case 0x14:
    case 0x15:
    case 0x20:
    case 0x21:
    case 0x29:
        return;
    case 0x25:
        // Replies at once, from the address last written to register 93.
        CalibrationRead();
        return;
    default:
        break;
    }
    if ((Byte & 0xF0) == 0x40)
        return;
    if ((Byte & 0xF0) == 0x50) {
        // The chain waits k ticks after this byte's own tick, k + 1 in all, and DeviceWait counts
        // the same k + 1.
        DeviceWait(Byte & 0x0F);
        return;
    }
    Error(Byte, "undefined command");
    // After an undefined command its operands are reported as strays of 11.
    FCommand = 0x11;
}

void MirrowProtocol::Operand(uint8_t Byte)
{
    // n is this byte's index among its command's operands; FOperands advances even for erroneous
    // bytes.
    const uint32_t n = FOperands++;
    const uint8_t c = FCommand;
    // Shift and long-wait operands keep a run of waits open; any other operand ends it.
    if ((c & 0xF0) != 0x40 && c != 0x12)
        EndWaits();
    FChain.Elapse(TickTicks);
    const auto stray = [&] { Error(Byte, "operand without a command"); };
    switch (c) {
    case 0x12:
        if (n == 0) {
            if (Byte != 0x8F)
                Error(Byte, "wait operand");
        } else if (n == 1) {
            // A mantissa 8..15 and a four-bit exponent: X = 9A gives m = 10, e = 3 and 10 * 4 << 3
            // = 320 ticks, to which DeviceWait adds the command's three bytes.
            const uint64_t m = (Byte & 7) + 8;
            const uint64_t e = (Byte >> 3) & 0x0F;
            DeviceWait(m * 4 << e);
        } else {
            stray();
        }
        return;
    case 0x13:
        if (n < 2)
            FArgs[n] = Byte;
        if (n == 1) {
            // A 12-bit DAC code, used by Vdd only with the cable's supply: 13 94 A0 gives 20 << 7
            // | 20 = 2580.
            FDac = static_cast<uint16_t>((FArgs[0] & 0x1F) << 7 | (FArgs[1] & 0x7F));
        } else if (n > 1) {
            stray();
        }
        return;
    case 0x14:
        if (n == 0 && Byte >= 0x81 && Byte <= 0x9F) {
            SetClockIndex(Byte);
        } else if (n == 1 && (Byte == 0xB2 || Byte == 0xA2)) {
            if (FMask.Clock)
                TraceEvent(std::string("clock mode=") + (Byte == 0xB2 ? "fast" : "spi0"));
        } else {
            Error(Byte, "clock operand");
        }
        return;
    case 0x15:
        if (n != 0 || Byte != 0x91)
            Error(Byte, "set-up operand");
        return;
    case 0x20:
        Pins(Byte);
        return;
    case 0x21:
        if (n < 4)
            FArgs[n] = Byte;
        if (n == 3) {
            // 21 80 80 85 94 gives W = 294: register 94, value 2, which turns the supply on.
            const uint32_t w = uint32_t{FArgs[0] & 7u} << 21 | uint32_t{FArgs[1] & 0x7Fu} << 14 |
                               uint32_t{FArgs[2] & 0x7Fu} << 7 | (FArgs[3] & 0x7Fu);
            WriteRegister(static_cast<uint8_t>(w & 0xFF), static_cast<uint16_t>(w >> 8));
        } else if (n > 3) {
            stray();
        }
        return;
    case 0x29:
        if (n == 0 && Byte == 0x80)
            Measure();
        else
            Error(Byte, "measure operand");
        return;
    default:
        break;
    }
    if ((c & 0xF0) == 0x40) {
        // The first data byte shifts (c & 7) + 1 bits, each later one 7; bit 3 (48) asks for the
        // TDO bits back.
        ShiftData(Byte, n == 0 ? (c & 7) + 1u : 7u, c & 0x08);
        return;
    }
    stray();
}

void MirrowProtocol::Pins(uint8_t Byte)
{
    // Bits 5-4 pick the group, bit 6 sets the levels, bit 3 with bit 6 clear holds them and leaves
    // the chain alone: C5 sets TDI and TCK to 1.
    const bool set = Byte & 0x40;
    switch ((Byte >> 4) & 3) {
    case 0:
        if (set) {
            FChain.SetTdi(Byte & 1);
            FChain.SetTck(Byte & 4);
        } else if (!(Byte & 0x08) && FMask.Pins) {
            TraceEvent("pin jtag=z");
        }
        return;
    case 1:
        if (set)
            FChain.SetTms(Byte & 4);
        else if (!(Byte & 0x08) && FMask.Pins)
            TraceEvent("pin tms=z");
        return;
    case 2: {
        // Bit 1 drives the pin and bit 0 is its level: A3 drives it high, A0 and A1 release it;
        // the chain's TRST follows only when p is wired to trst.
        const uint8_t p = Byte & 3;
        if (p != FPin && FMask.Pins)
            TraceEvent(std::string("pin p=") + (p & 2 ? (p & 1 ? "1" : "0") : "z"));
        FPin = p;
        if (FPIsTrst)
            FChain.SetTrst(p & 2 ? (p & 1 ? Drive::High : Drive::Low) : Drive::Released);
        return;
    }
    default:
        // Group 3 (Bx and Fx) knows only F0.
        if (Byte == 0xF0)
            TraceEvent("park");
        else
            Error(Byte, "pin byte");
        return;
    }
}

double MirrowProtocol::Vdd() const
{
    // With the cable's supply VDD scales the DAC code between the calibration points: code 2640
    // with 0 and 4000 gives 3.30 V. Unpowered, or with equal points that would divide by zero, it
    // is 0, and codes below dac_0v clamp to 0.
    switch (FSupply) {
    case Supply::Target:
        return FTargetVolts;
    case Supply::Cable:
        if (!Powered() || FDac5 == FDac0)
            return 0.0;
        return std::max(0.0, 5.0 * (FDac - FDac0) / (FDac5 - FDac0));
    case Supply::Off:
    default:
        return 0.0;
    }
}

void MirrowProtocol::SetPower(bool On)
{
    // Only a change traces, so rewriting the same supply value adds just the register line.
    if (On == FPowerOn)
        return;
    FPowerOn = On;
    TraceEvent(On ? "power on vdd=" + Volts(Vdd()) : std::string("power off"));
}

void MirrowProtocol::WriteRegister(uint8_t R, uint16_t V)
{
    FRegisterValues[R] = V;
    // The calibration address changes 36 times an open: not worth a line.
    if (R != 0x93)
        TraceEvent("register r=" + HexByte(R) + " value=" + Hex16(V, 4));
    // Any value but 2 in register 94 powers off; 23 also traces that the target supplies itself.
    if (R == 0x94) {
        if (V == 2) {
            SetPower(true);
        } else {
            SetPower(false);
            if (V == 0x23)
                TraceEvent("power target");
        }
    }
}

void MirrowProtocol::CalibrationRead()
{
    const uint16_t address = FRegisterValues[0x93];
    // Addresses 32..67 map onto the 36 bytes and others read 0: address 48 reads the low byte of
    // adc_0v, 40, answered as 28 then 00.
    const uint8_t b = address >= 32 && address < 68 ? FCalibration[address - 32] : 0;
    uint8_t p0 = b & 0x7F;
    const uint8_t p1 = b >> 7;
    // The bad-pair fault sets bit 7 of the first reply, which is otherwise always clear.
    if (FBadPair && address == 32 + *FBadPair) {
        p0 |= 0x80;
        TraceEvent("fault calibration bad pair=" + std::to_string(*FBadPair));
    }
    for (uint8_t r : {p0, p1}) {
        // Past the limit, replies are counted but not sent; the fault is traced once, when the
        // count first reaches the limit.
        if (FCalibrationReplies && FCalibrationSent >= *FCalibrationReplies) {
            if (FCalibrationSent == *FCalibrationReplies)
                TraceEvent("fault calibration replies=" + std::to_string(*FCalibrationReplies));
            ++FCalibrationSent;
            continue;
        }
        ++FCalibrationSent;
        Reply(r);
    }
}

void MirrowProtocol::Measure()
{
    const double v = Vdd();
    // Interpolated between the ADC points and clamped to 12 bits: 3.30 V with 40 and 4040 gives
    // 2680, sent as 14 78.
    const double code = FAdc0 + v / 5.0 * (FAdc5 - FAdc0);
    const unsigned adc = static_cast<unsigned>(std::clamp(std::lround(code), 0L, 4095L));
    uint8_t r0 = static_cast<uint8_t>((adc >> 7) & 0x1F);
    uint8_t r1 = static_cast<uint8_t>(adc & 0x7F);
    std::string error;
    // Overcurrent wins over error_code; an error_code of 0 still answers an error, R0 = 80.
    if (FOvercurrent) {
        r0 = 0x82;
        r1 = 0;
        error = " error=82";
    } else if (FErrorCode) {
        r0 = static_cast<uint8_t>(0x80 | *FErrorCode);
        r1 = 0;
        error = " error=" + HexByte(r0);
    }
    TraceEvent("measure volts=" + Volts(v) + " code=" + std::to_string(adc) + error);
    Reply(r0);
    Reply(r1);
}

void MirrowProtocol::ShiftData(uint8_t Byte, unsigned Bits, bool Capture)
{
    // Each half of a TCK cycle lasts the divisor's count of 60 MHz ticks: index 12 gives 30 * 50
    // sim ticks. Bit i of Byte is TDI and bit i of tdo the TDO read, with TMS kept at its current
    // level.
    const uint64_t half = Divisors[FClockIndex] * TickTicks;
    uint8_t tdo = 0;
    for (unsigned i = 0; i < Bits; ++i)
        if (FChain.Cycle(FChain.Tms(), (Byte >> i) & 1, half, half))
            tdo = static_cast<uint8_t>(tdo | 1u << i);
    // The shifter idles with TCK low (SPI mode 0): every bit is a whole cycle.
    FChain.SetTck(false);
    // Captured bits sit just below bit 7: three bits 101 reply 50.
    if (Capture)
        Reply(static_cast<uint8_t>(tdo << (7 - Bits)));
}

void MirrowProtocol::DeviceWait(uint64_t Ticks60)
{
    // The chain advances by the wait; the untraced total also counts the command's own bytes,
    // three for 12 and one for 5x.
    FChain.Wait(Ticks60 * TickTicks);
    // The wait's own bytes count toward it as well.
    FWaitTicks += Ticks60 + (FCommand == 0x12 ? 3 : 1);
}

void MirrowProtocol::EndWaits()
{
    // Traces the summed run and resets it: 600000 ticks show as 10000000 ns. Nothing pending
    // traces nothing.
    if (FWaitTicks == 0)
        return;
    if (FMask.Waits)
        TraceEvent("wait ticks=" + std::to_string(FWaitTicks) + " ns=" +
                   std::to_string(FWaitTicks * TickTicks / DeviceClock::TicksPerNs) +
                   " tms=" + (FChain.Tms() ? "1" : "0"));
    FWaitTicks = 0;
}

} // namespace sim
