/*
 * Tests an SVF statement parser against text records. ParseOne sends a single statement through
 * ParseStatement, and Sequence walks a whole file through NextStatement; both turn each statement
 * record into one line with Describe, so expectations compare strings. Cases cover every command
 * and keyword, vector digit order and padding, refusal messages and whether they carry a line,
 * line numbering under CR, LF and CRLF endings, and agreement between cut and lexed statements.
 * They also cover LOOP replay, where body statements come back marked until the last pass. Each
 * test writes its input as "f.svf" in the fixture's temporary directory.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "svf/svf.h"
#include "support/svf_testutil.h"
#include "base/sysconv.h"

namespace {

// A statement record as one line: command, then each item; "*" marks a
// statement replayed in a loop pass that is not the last.
std::string Describe(const TSVFCommand& st)
{
    // InLoop appends "*" straight onto the command name, giving "SDR*" rather than "SDR *".
    // LoopBodyIsReplayedPassByPass relies on this when it inserts the mark before the first space.
    std::string out = SvfCommandName(st.Command);
    if (st.InLoop)
        out += "*";
    for (const SvfItem& item : st.Items) {
        out += ' ';
        switch (item.Kind) {
        case SvfItemKind::Number:
            out += "#" + std::to_string(item.Value);
            break;
        case SvfItemKind::TDI:
        case SvfItemKind::TDO:
        case SvfItemKind::MASK:
        case SvfItemKind::SMASK: {
            // A vector shows its kind, its bit length, then its bytes from the highest index down
            // to byte 0, so the most significant byte comes first. For example, "SDR 12 TDI (FFF)"
            // has two bytes, 0x0F and 0xFF, and prints "TDI[12]=0FFF". A zero-length vector prints
            // nothing after "=".
            out += std::string(SvfItemKindName(item.Kind)) + "[" + std::to_string(item.Vector.BitLength()) + "]=";
            // Two hex digits plus the terminating nul.
            char hex[3];
            for (int32_t b = item.Vector.ByteLength() - 1; b >= 0; --b) {
                std::snprintf(hex, sizeof hex, "%02X", item.Vector.GetByte(b));
                out += hex;
            }
            break;
        }
        case SvfItemKind::SEC:
        case SvfItemKind::MAXIMUM:
        case SvfItemKind::HZ: {
            char number[64];
            // %Lg takes the long double in its shortest form: 1E6 prints as "1e+06" and 1E-3 as
            // "0.001".
            std::snprintf(number, sizeof number, "%Lg", item.FloatValue);
            out += std::string(SvfItemKindName(item.Kind)) + "=" + number;
            break;
        }
        // Keyword items such as state names, TCK, SCK, ENDSTATE and the TRST modes print only
        // their name.
        default:
            out += SvfItemKindName(item.Kind);
            break;
        }
    }
    return out;
}

// Holds what Sequence caught. Message is set for either exception kind, while LineNumber and
// LineText are filled only when Line is true.
struct TRefusal {
    std::string Message;
    bool Line = false; // an ELineException
    int64_t LineNumber = 0;
    std::string LineText;
};

class SvfParser : public testing::Test {
protected:
    // Reads only the first statement with ParseStatement, so LOOP bodies are not recorded or
    // replayed here. Empty text gives the "__EOF" record.
    std::string ParseOne(const std::string& text)
    {
        TSVFFile file(dir.Write("f.svf", text));
        TSVFCommand st;
        file.ParseStatement(st);
        return Describe(st);
    }

    // Parses every statement of the file with NextStatement up to "__EOF",
    // or up to the first refusal.
    std::vector<std::string> Sequence(const std::string& content, TRefusal* refusal = nullptr)
    {
        TSVFFile file(dir.Write("f.svf", content));
        std::vector<std::string> out;
        TSVFCommand st;
        try {
            // Stops after 1000 statements, so a reader that never yields Eof ends the test instead
            // of hanging it.
            for (int guard = 0; guard < 1000; ++guard) {
                // Releases the previous record's items before st is reused, as the worker does
                // between statements.
                FreeStatement(st);
                file.NextStatement(st);
                out.push_back(Describe(st));
                if (st.Command == SvfCommand::Eof)
                    break;
            }
        } catch (const ELineException& e) {
            if (refusal)
                *refusal = {e.Message(), true, e.LineNumber, e.LineText};
            else
                ADD_FAILURE() << e.Message();
        } catch (const Exception& e) {
            if (refusal)
                *refusal = {e.Message(), false, 0, ""};
            else
                ADD_FAILURE() << e.Message();
        }
        // Holds the records up to the refusal, so callers can also compare partial sequences.
        return out;
    }

    TRefusal Refusal(const std::string& content)
    {
        TRefusal r;
        // Message keeps "(accepted)" when nothing is thrown, so a case that should be refused
        // fails with that word shown.
        r.Message = "(accepted)";
        Sequence(content, &r);
        return r;
    }

    svftest::TTempDir dir;
};

// Each case is parsed in a fresh file. In RUNTEST the count is listed after the keywords ("TCK
// ENDSTATE IDLE #1000"), and "$10" is read as hex 16. A vector outside HDR..TIR gets length 0.
TEST_F(SvfParser, EveryCommandAndKeyword)
{
    const struct {
        const char* text;
        const char* record;
    } cases[] = {
        {"ENDDR DRPAUSE;", "ENDDR DRPAUSE"},
        {"enddr idle;", "ENDDR IDLE"},
        {"ENDIR IRPAUSE;", "ENDIR IRPAUSE"},
        {"FREQUENCY 1E6 HZ;", "FREQUENCY HZ=1e+06"},
        {"FREQUENCY 1.00e+006 HZ;", "FREQUENCY HZ=1e+06"},
        {"FREQUENCY;", "FREQUENCY"},
        {"HDR 2 TDI (3);", "HDR #2 TDI[2]=03"},
        {"HIR 0;", "HIR #0"},
        {"sdr 8 tdi (a5);", "SDR #8 TDI[8]=A5"},
        {"SIR 8 TDI (01) SMASK (ff);", "SIR #8 TDI[8]=01 SMASK[8]=FF"},
        {"TDR 1 TDI (1) TDO (0) MASK (1);", "TDR #1 TDI[1]=01 TDO[1]=00 MASK[1]=01"},
        {"TIR 3 TDO (7) MASK (5);", "TIR #3 TDO[3]=07 MASK[3]=05"},
        {"SDR 8 MASK (0F) TDO (5A) TDI (A5);", "SDR #8 MASK[8]=0F TDO[8]=5A TDI[8]=A5"},
        {"SDR $10 TDI (1);", "SDR #16 TDI[16]=0001"},
        {"TRST ON;", "TRST ON"},
        {"TRST OFF;", "TRST OFF"},
        {"TRST Z;", "TRST Z"},
        {"TRST ABSENT;", "TRST ABSENT"},
        {"RUNTEST 1000 TCK ENDSTATE IDLE;", "RUNTEST TCK ENDSTATE IDLE #1000"},
        {"RUNTEST IDLE 1E-3 SEC;", "RUNTEST IDLE SEC=0.001"},
        {"RUNTEST 1E-3 SEC MAXIMUM 1 SEC;", "RUNTEST SEC=0.001 MAXIMUM=1"},
        {"RUNTEST DRPAUSE 10 SCK;", "RUNTEST DRPAUSE SCK #10"},
        {"RUNTEST IDLE\t32 TCK\t2.00E-002 SEC;", "RUNTEST IDLE TCK SEC=0.02 #32"},
        {"RUNTEST 5 TCK 1 SEC;", "RUNTEST TCK SEC=1 #5"},
        {"STATE RESET IDLE DRSELECT DRCAPTURE DRSHIFT DREXIT1 DRPAUSE DREXIT2 DRUPDATE;",
         "STATE RESET IDLE DRSELECT DRCAPTURE DRSHIFT DREXIT1 DRPAUSE DREXIT2 DRUPDATE"},
        {"STATE IRSELECT IRCAPTURE IRSHIFT IREXIT1 IRPAUSE IREXIT2 IRUPDATE;",
         "STATE IRSELECT IRCAPTURE IRSHIFT IREXIT1 IRPAUSE IREXIT2 IRUPDATE"},
        {"LOOP 3;", "LOOP #3"},
        {"ENDLOOP;", "ENDLOOP"},
        {"", "__EOF"},
        // Vectors: the rightmost digit holds bits 0-3; odd digit counts,
        // surplus and missing digits.
        {"SDR 12 TDI (FFF);", "SDR #12 TDI[12]=0FFF"},
        {"SDR 5 TDI (1F);", "SDR #5 TDI[5]=1F"},
        {"SDR 16 TDI (F);", "SDR #16 TDI[16]=000F"},
        {"SDR 20 TDI (ABCDE);", "SDR #20 TDI[20]=0ABCDE"},
        {"SDR 9 TDI (1FF);", "SDR #9 TDI[9]=01FF"},
        {"SDR 8 TDI (00045);", "SDR #8 TDI[8]=45"},
        {"SDR 0 TDI ();", "SDR #0 TDI[0]="},
        {"SDR 24 TDI (12\n34 56);", "SDR #24 TDI[24]=123456"},
        {"SDR 8 TDI (00) TDI (FF);", "SDR #8 TDI[8]=00 TDI[8]=FF"},
        {"STATE IDLE TDI (FF);", "STATE IDLE TDI[0]="}, // no length outside HDR..TIR
    };
    // The input text is streamed as the failure note, so the failing case is named.
    for (const auto& c : cases)
        EXPECT_EQ(ParseOne(c.text), c.record) << c.text;
}

// ItemVector returns the first TDI (0x0F), not the second one (0xF0). For a kind that is absent,
// ItemVector gives nullptr, HasItem gives false and ItemFloat gives 0.0.
TEST_F(SvfParser, LookupsSeeTheFirstItemOfAKind)
{
    TSVFFile file(dir.Write("f.svf", "SDR 8 TDI (0F) TDI (F0) TDO (55);"));
    TSVFCommand st;
    file.ParseStatement(st);
    ASSERT_NE(ItemVector(st, SvfItemKind::TDI), nullptr);
    EXPECT_EQ(ItemVector(st, SvfItemKind::TDI)->GetByte(0), 0x0F);
    EXPECT_EQ(ItemVector(st, SvfItemKind::MASK), nullptr);
    EXPECT_EQ(ItemInt(st, SvfItemKind::Number), 8);
    EXPECT_TRUE(HasItem(st, SvfItemKind::TDO));
    EXPECT_FALSE(HasItem(st, SvfItemKind::SEC));
    EXPECT_EQ(ItemFloat(st, SvfItemKind::SEC), 0.0L);
}

// Digits beyond the scan length are accepted only while they are zero. "SDR 8 TDI (00045)" passes,
// but "SDR 4 TDI (1F)" is refused because 0x1F sets bit 4. Short statements surface as "List index
// out of bounds" with the missing index.
TEST_F(SvfParser, RefusalsAndTheirTexts)
{
    const struct {
        const char* text;
        const char* message;
        bool line; // an ELineException; else a class-library error without a line
    } cases[] = {
        {"PIOMAP (IN A);", "Unknown SVF command PIOMAP", true},
        {"SDR 8 TDI FF;", "Hexadecimal number is not enclosed in parentheses.", true},
        {"SDR 8 TDI (FF;", "Hexadecimal number is not enclosed in parentheses.", true},
        {"SDR 8 TDI TDO (00);", "Hexadecimal number is not enclosed in parentheses.", true},
        {"RUNTEST 1E-3 SEC MAXIMUM 1 TCK;", "Keyword MAXIMUM without keyword SEC", true},
        {"SDR 8 TDI (00) XYZ;", "Unknown keyword XYZ", true},
        // A vector's digits are all looked at, those beyond its length too.
        {"SDR 8 TDI (G1);", "Hexadecimal number holds 'G', which is not a hexadecimal digit.", true},
        {"sdr 8 tdi (zz);", "Hexadecimal number holds 'Z', which is not a hexadecimal digit.", true},
        {"SDR 8 TDI (0) TDO (1.0);", "Hexadecimal number holds '.', which is not a hexadecimal digit.", true},
        {"SDR 4 TDI (x00000);", "Hexadecimal number holds 'X', which is not a hexadecimal digit.", true},
        {"SDR 8 MASK (F\x80);", "Hexadecimal number holds byte 0x80, which is not a hexadecimal digit.", true},
        {"FREQUENCY 1E6;", "Unknown keyword 1E6", true},
        {"RUNTEST 10 20 TCK;", "Unknown keyword 20", true},
        {"SDR -1 TDI (0);", "Scan length -1 is out of range (0 to 2147483647)", true},
        {"SDR 2147483648;", "Scan length 2147483648 is out of range (0 to 2147483647)", true},
        {"HDR $FFFFFFFF;", "Scan length $FFFFFFFF is out of range (0 to 2147483647)", true},
        {"SDR TDI (00);", "'TDI' is not a valid integer value", true},
        {"SDR 99999999999999999999;", "Scan length 99999999999999999999 is out of range (0 to 2147483647)", true},
        {"SIR -99999999999999999999;", "Scan length -99999999999999999999 is out of range (0 to 2147483647)", true},
        {"HIR $1FFFFFFFFFFFFFFFF;", "Scan length $1FFFFFFFFFFFFFFFF is out of range (0 to 2147483647)", true},
        {"SDR 8X;", "'8X' is not a valid integer value", true},
        {"RUNTEST ABC;", "'ABC' is not a valid integer value", true},
        {"LOOP X;", "'X' is not a valid integer value", true},
        {"FREQUENCY X HZ;", "'X' is not a valid floating point value", true},
        {"RUNTEST SEC;", "'' is not a valid floating point value", true},
        {"RUNTEST 1 SEC MAXIMUM inf SEC;", "'INF' is not a valid floating point value", true},
        {";", "Empty statement: a ';' with no command before it", true},
        {"SDR;", "List index out of bounds (1)", true},
        {"SDR 8 TDI;", "List index out of bounds (3)", true},
        {"RUNTEST 1 SEC MAXIMUM;", "List index out of bounds (4)", true},
        {"RUNTEST 1 SEC MAXIMUM 2;", "List index out of bounds (5)", true},
        // A set bit beyond the length would be dropped; zero digits there
        // are taken.
        {"SDR 4 TDI (1F);", "TDI value has a set bit beyond the scan length of 4 bits", true},
        {"SIR 0 TDI (1);", "TDI value has a set bit beyond the scan length of 0 bits", true},
    };
    // Refusal goes through NextStatement, so checks made at either stage of reading are covered.
    for (const auto& c : cases) {
        const TRefusal r = Refusal(c.text);
        EXPECT_EQ(r.Message, c.message) << c.text;
        EXPECT_EQ(r.Line, c.line) << c.text;
    }
}

TEST_F(SvfParser, ErrorNamesItsLineInCRLFAndCRLFFiles)
{
    const std::vector<std::string> lines = {"STATE RESET;", "! a comment", "", "SDR 8",
                                            "  TDI (00) XYZ;", "STATE IDLE;"};
    // A lone "\r" must count as a line end as well.
    for (const char* end : {"\r", "\n", "\r\n"}) {
        std::string content;
        for (const auto& l : lines)
            content += l + end;
        const TRefusal r = Refusal(content);
        EXPECT_EQ(r.Message, "Unknown keyword XYZ");
        EXPECT_EQ(r.LineNumber, 5) << "the line of the statement's ';'";
        EXPECT_EQ(r.LineText, "  TDI (00) XYZ;");
    }
}

// A statement that lies whole in the read buffer is cut where it lies
// unless it holds what the lexer must change; one that begins after a
// comment line always goes through the lexer. Both ways give the same
// statements and the same refusals, one line apart.
TEST_F(SvfParser, AStatementCutInTheBufferIsTakenAsTheLexerTakesIt)
{
    // The cases mix accepted and refused statements, with odd spacing, CR CR LF, nested and
    // surplus parentheses, a quoted string and a LOOP.
    const char* const cases[] = {
        "SIR 8 TDI (01) SMASK (ff);",
        "sdr 8 tdi (a5) tdo(5A)mask (FF);",
        "SDR 40 TDI(00000000D5)\r\n\t\tTDO(A8FFFFFFFF)\r\n\t\tMASK(FF00000000) ;",
        "RUNTEST IDLE\t32 TCK\t2.00E-002 SEC ;",
        "FREQUENCY 1.00e+006 HZ;",
        "SDR 16 TDI (00\n11);",
        "SDR 8 TDI ( FF );",
        "SDR 13 TDI (0089) TDO(1fff);",
        "STATE DRPAUSE IDLE;",
        "LOOP 2;\nSDR 8 TDI (00);\nENDLOOP;",
        "SDR 8 TDI (FF;",
        "SDR 8 TDI (G1);",
        "SDR 4 TDI (1F);",
        "SDR 8\r\r\nTDI (00) XYZ;",
        "SDR;",
        "SDR 8 TDI;",
        ";",
        "RUNTEST 1 SEC MAXIMUM 2;",
        "SDR 8 TDI (0) TDO (1.0);",
        "FOO 1;",
        "SDR 8 TDI ((00));",
        "SDR 8 TDI (00)) ;",
        "SDR 8 TDI (00) \"A\";",
    };
    const std::string tail = "\nSTATE IDLE;\n";
    for (const char* text : cases) {
        TRefusal cut, lexed;
        cut.Message = lexed.Message = "(accepted)";
        // The comment line in the second file pushes every statement one line lower. The trailing
        // "STATE IDLE;" checks that both paths resume alike after the case.
        const std::vector<std::string> a = Sequence("STATE RESET;\n" + (text + tail), &cut);
        const std::vector<std::string> b = Sequence("STATE RESET;\n! a comment\n" + (text + tail), &lexed);
        EXPECT_EQ(a, b) << text;
        EXPECT_EQ(cut.Message, lexed.Message) << text;
        EXPECT_EQ(cut.LineText, lexed.LineText) << text;
        // Line numbers are compared only for line-bearing refusals, because the others carry 0.
        if (cut.Line) {
            EXPECT_EQ(cut.LineNumber + 1, lexed.LineNumber) << text;
        }
    }
}

TEST_F(SvfParser, LoopsAndEndMarkersThatWouldPlayWronglyAreRefused)
{
    const struct {
        const char* content;
        const char* message;
        int64_t line;
    } cases[] = {
        // The body would be skipped, checks included.
        {"STATE IDLE;\nLOOP 0;\nSDR 8 TDI (00) TDO (FF);\nENDLOOP;\n", "LOOP count 0 is below 1", 2},
        {"STATE IDLE;\nLOOP -2;\nSDR 8 TDI (00);\nENDLOOP;\n", "LOOP count -2 is below 1", 2},
        {"STATE IDLE;\nENDLOOP;\nSTATE RESET;\n", "ENDLOOP without LOOP", 2},
        {"LOOP 2;\nSTATE IDLE;\nENDLOOP;\nENDLOOP;\n", "ENDLOOP without LOOP", 4},
        // Replayed, an inner LOOP would repeat nothing.
        {"LOOP 2;\nLOOP 5;\nSTATE IDLE;\nENDLOOP;\n", "LOOP inside a LOOP body", 2},
        // The reader's end marker written in the file would end the run early.
        {"STATE IDLE;\n__EOF;\nSDR 8 TDI (00);\n", "Unknown SVF command __EOF", 2},
    };
    for (const auto& c : cases) {
        const TRefusal r = Refusal(c.content);
        EXPECT_EQ(r.Message, c.message) << c.content;
        EXPECT_TRUE(r.Line) << c.content;
        EXPECT_EQ(r.LineNumber, c.line) << c.content;
    }
}

// One pass of the body yields SDR, STATE IDLE and ENDLOOP. Every pass before the last marks each
// of them with "*", and then STATE RESET and "__EOF" follow.
TEST_F(SvfParser, LoopBodyIsReplayedPassByPass)
{
    const std::string body = "SDR 8 TDI (A5);\nSTATE IDLE;\nENDLOOP;\nSTATE RESET;\n";
    const std::vector<std::string> pass = {"SDR #8 TDI[8]=A5", "STATE IDLE", "ENDLOOP"};
    const struct {
        const char* loop;
        int passes;
    } cases[] = {{"LOOP 3;", 3}, {"LOOP 1;", 1}};
    for (const auto& c : cases) {
        // c.loop + 5 skips "LOOP " and pop_back drops the ';', turning "LOOP 3;" into "LOOP #3".
        std::vector<std::string> expected = {std::string("LOOP #") + (c.loop + 5)};
        expected.back().pop_back();
        for (int p = 1; p <= c.passes; ++p)
            for (const auto& st : pass) {
                std::string s = st;
                if (p < c.passes)
                    s.insert(s.find(' ') == std::string::npos ? s.size() : s.find(' '), "*");
                expected.push_back(s);
            }
        expected.push_back("STATE RESET");
        expected.push_back("__EOF");
        EXPECT_EQ(Sequence(std::string(c.loop) + "\n" + body), expected) << c.loop;
    }
}

// Three reads give LOOP, SDR* and ENDLOOP*. ReplayIndex then equals the recording size, which
// marks the end of a pass. With PassesLeft set to 0, the next read returns the statement after
// ENDLOOP and the recording is emptied.
TEST_F(SvfParser, BreakingOutContinuesAfterEndloop)
{
    TSVFFile file(dir.Write("f.svf", "LOOP 4; SDR 8 TDI (01); ENDLOOP; STATE RESET;"));
    TSVFCommand st;
    std::vector<std::string> seen;
    for (int i = 0; i < 3; ++i) {
        file.NextStatement(st);
        seen.push_back(Describe(st));
    }
    // As the worker does after a matching pass.
    ASSERT_EQ(file.ReplayIndex, static_cast<int32_t>(file.LoopRecording.size()));
    file.PassesLeft = 0;
    file.NextStatement(st);
    seen.push_back(Describe(st));
    EXPECT_EQ(seen, (std::vector<std::string>{"LOOP #4", "SDR* #8 TDI[8]=01", "ENDLOOP*", "STATE RESET"}));
    EXPECT_TRUE(file.LoopRecording.empty());
}

// The second-pass SDR must still hold its vector after the first-pass record was freed. Replay
// therefore hands out records that do not share items with the recording. Pass 2 is the last, so
// it has no mark.
TEST_F(SvfParser, ReplayedStatementsAreCopiesOfTheirOwn)
{
    TSVFFile file(dir.Write("f.svf", "LOOP 2; SDR 8 TDI (5A); ENDLOOP;"));
    TSVFCommand st;
    file.NextStatement(st); // LOOP
    file.NextStatement(st); // SDR, pass 1
    FreeStatement(st);      // released after use, as the worker does
    file.NextStatement(st); // ENDLOOP
    file.NextStatement(st); // SDR, pass 2
    EXPECT_EQ(Describe(st), "SDR #8 TDI[8]=5A");
}

// The bad keyword is refused with the body line's own number, 4, not the LOOP line's.
TEST_F(SvfParser, BodyErrorsAreRaisedWhenTheLoopIsRead)
{
    const TRefusal r = Refusal("STATE IDLE;\nLOOP 2;\nSTATE IDLE;\nSDR 8 TDI (00) BAD;\nENDLOOP;\n");
    EXPECT_EQ(r.Message, "Unknown keyword BAD");
    EXPECT_EQ(r.LineNumber, 4);
}

// Without an ENDLOOP, the refusal names the LOOP line, 2, and gives its text.
TEST_F(SvfParser, LoopWithoutEndloopNamesTheLoopLine)
{
    // The reader's "__EOF" would otherwise be recorded for ever.
    const TRefusal r = Refusal("STATE IDLE;\nLOOP 3;\nSDR 8 TDI (00);\nSTATE IDLE;\n");
    EXPECT_EQ(r.Message, "LOOP without ENDLOOP");
    EXPECT_TRUE(r.Line);
    EXPECT_EQ(r.LineNumber, 2);
    EXPECT_EQ(r.LineText, "LOOP 3;");
}

} // namespace
