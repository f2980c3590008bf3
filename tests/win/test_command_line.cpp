// The argument text: our own routine against a plain model of the rules, on chosen
// cases and on many random byte strings, each placed so that a read past its NUL
// lands outside the allocation (caught by the address sanitizer).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "command_line.h"
#include "win_double.h"

namespace {

bool Lead932(unsigned char c)
{
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// The rules, written as plainly as possible over a string and an index.
size_t ModelArgumentOffset(const std::string &line, bool dbcs)
{
    size_t i = 0, n = line.size();
    if (n > 0 && line[0] == '"') {
        i = 1;
        while (i < n && line[i] != '"') {
            if (dbcs && Lead932((unsigned char)line[i]) && i + 1 < n)
                i += 2; // the trail byte goes with its lead byte
            else
                i += 1;
        }
        if (i < n)
            i++; // the closing mark
    } else {
        while (i < n && (unsigned char)line[i] > 32)
            i++;
    }
    while (i < n && (unsigned char)line[i] >= 1 && (unsigned char)line[i] <= 32)
        i++;
    return i;
}

// Runs the routine on a copy of the line that ends exactly at its NUL.
size_t RoutineArgumentOffset(const std::string &line)
{
    std::vector<char> exact(line.begin(), line.end());
    exact.push_back('\0');
    exact.shrink_to_fit();
    char *heap = new char[exact.size()];
    memcpy(heap, exact.data(), exact.size());
    const char *rest = SkipProgramName(heap);
    size_t offset = (size_t)(rest - heap);
    delete[] heap;
    return offset;
}

struct FixedCase {
    const char *what;
    std::string line;
    bool dbcs;
    std::string argument;
};

class CommandLineTest : public testing::Test {
protected:
    void SetUp() override { DoubleReset(); }
    void TearDown() override { DoubleUseLeadBytes932(false); }
};

TEST_F(CommandLineTest, ChosenCases)
{
    const FixedCase cases[] = {
        { "empty", "", false, "" },
        { "name only", "Morvaine.exe", false, "" },
        { "blanks after", "Morvaine.exe   q", false, "q" },
        { "tabs and controls", "Morvaine.exe\t\x01\x1f b", false, "b" },
        { "quoted with blanks", "\"C:\\My Apps\\M.exe\"  /q", false, "/q" },
        { "no blank after quote", "\"C:\\M.exe\"q", false, "q" },
        { "empty quotes", "\"\"q", false, "q" },
        { "unclosed", "\"C:\\My Apps\\M.exe q", false, "" },
        { "only blanks", "   q", false, "q" },
        { "high bytes are name", "\xe9t\xe9\xa0x q", false, "q" },
        { "control ends a name", "ab\x02\x03" "cd", false, "cd" },
        { "del is a name byte", "a\x7f b", false, "b" },
        { "blanks after the argument stay", "M.exe q  ", false, "q  " },
        // Code page 932: a lead byte inside the quotes carries the next byte, even a mark.
        { "trail is a mark", "\"\x81\" x\" q", true, "q" },
        { "same bytes, single-byte page", "\"\x81\" x\" q", false, "x\" q" },
        { "lead byte before the NUL", "\"ab\x81", true, "" },
        { "lead byte before the mark", "\"ab\xe0\"", true, "" },
        { "lead byte outside quotes is a name byte", "\x81q b", true, "b" },
        { "two-byte name", "\"\x93\xfa\x96\x7b\" B", true, "B" },
    };
    for (const FixedCase &c : cases) {
        SCOPED_TRACE(c.what);
        DoubleUseLeadBytes932(c.dbcs);
        size_t offset = RoutineArgumentOffset(c.line);
        EXPECT_EQ(c.argument, c.line.substr(offset));
        EXPECT_EQ(ModelArgumentOffset(c.line, c.dbcs), offset) << "the model agrees";
    }
}

// A byte from a mix that makes the interesting cases common: marks, blanks, control
// bytes, lead bytes of both ranges, the option letters, and anything else.
char RandomByte(std::mt19937 &random)
{
    static const unsigned char interesting[] = { '"', '"', '"', ' ', ' ', '\t', 0x01, 0x1f,
                                                 0x20, 0x21, 0x7f, 0x80, 0x81, 0x9f, 0xa0,
                                                 0xe0, 0xfc, 0xfd, 0xff, 'q', 'B' };
    std::uniform_int_distribution<int> pick(0, 2 * (int)sizeof interesting - 1);
    int p = pick(random);
    if (p < (int)sizeof interesting)
        return (char)interesting[p];
    return (char)std::uniform_int_distribution<int>(1, 255)(random);
}

TEST_F(CommandLineTest, RandomLinesAgreeWithTheModel)
{
    std::mt19937 random(20261218);
    std::uniform_int_distribution<int> shortLength(0, 40);
    std::uniform_int_distribution<int> longLength(200, 40000);
    for (int i = 0; i < 20000; i++) {
        bool dbcs = (i % 2) == 1;
        DoubleUseLeadBytes932(dbcs);
        int length = (i % 100 == 0) ? longLength(random) : shortLength(random);
        std::string line;
        for (int j = 0; j < length; j++)
            line.push_back(RandomByte(random));
        // Some lines open with a mark so that quoted names are as common as bare ones.
        if (i % 3 == 0 && !line.empty())
            line[0] = '"';
        ASSERT_EQ(ModelArgumentOffset(line, dbcs), RoutineArgumentOffset(line))
            << "line " << i << " (" << line.size() << " bytes, dbcs " << dbcs << ")";
    }
}

TEST_F(CommandLineTest, EveryShortLineOfTheKeyBytesAgreesWithTheModel)
{
    // All lines of up to five bytes over the bytes where the rules turn.
    const char alphabet[] = { '"', ' ', '\x01', 'a', '\x81', '\xe0', '\xff' };
    const int n = (int)sizeof alphabet;
    for (int dbcs = 0; dbcs < 2; dbcs++) {
        DoubleUseLeadBytes932(dbcs == 1);
        for (int length = 0; length <= 5; length++) {
            int total = 1;
            for (int j = 0; j < length; j++)
                total *= n;
            for (int code = 0; code < total; code++) {
                std::string line;
                for (int j = 0, c = code; j < length; j++, c /= n)
                    line.push_back(alphabet[c % n]);
                ASSERT_EQ(ModelArgumentOffset(line, dbcs == 1), RoutineArgumentOffset(line))
                    << "dbcs " << dbcs << " length " << length << " code " << code;
            }
        }
    }
}

} // namespace
