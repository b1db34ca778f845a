// SPDX-License-Identifier: MIT
// The listing reader on the layout of docs/firmware.md, and what it refuses.
#include "listing.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// The example of the layout's description, with a tab inside one source text and a label
// at the end of the program.
const std::string kListing =
    "# pruss-asm listing 1\n"
    "entry\t0001\n"
    "0000\tstart:\n"
    "0000\t240000e4\tblink.p\t3\tstart:  ldi   r4, 10\n"
    "0001\tspin:\n"
    "0001\tagain:\n"
    "0001\t0501e4e4\tblink.p\t5\t        sub   r4, r4, 1\t// one less\n"
    "0002\t6f00e4ff\tinc/wait.p\t6\t        qbne  spin, r4, 0\n"
    "0003\t2a000000\tblink.p\t7\t        halt\n"
    "0004\tend:\n";

// Addresses 0 to 3 hold words and 4 only a label, which lets one listing cover both lookups by
// address and their empty answers.
TEST(Listing, LabelsAndSourceLinesByAddress)
{
    const Listing listing = Listing::parse(kListing, "blink.lst");
    EXPECT_EQ(listing.entry(), 1u);
    EXPECT_EQ(listing.address_of("spin"), 1u);
    EXPECT_EQ(listing.address_of("again"), 1u);
    EXPECT_EQ(listing.address_of("end"), 4u);
    EXPECT_EQ(listing.address_of("nowhere"), std::nullopt);
    EXPECT_EQ(listing.label_at(1), "spin");  // the first of two at one address
    EXPECT_EQ(listing.label_at(2), std::nullopt);
    EXPECT_EQ(listing.label_near(1), "spin");
    // Address 3 has no label of its own. The nearest one below is at 1, and 3 - 1 gives the +2,
    // counted in words.
    EXPECT_EQ(listing.label_near(3), "spin+2");
    // A label exactly at the address is given bare, without "+0".
    EXPECT_EQ(listing.label_near(4), "end");
    ASSERT_NE(listing.source(1), nullptr);
    EXPECT_EQ(listing.source(1)->file, "blink.p");
    EXPECT_EQ(listing.source(1)->line, 5u);
    // The tab before the comment belongs to the source text: only the first four tabs of a word
    // record separate fields.
    EXPECT_EQ(listing.source(1)->text, "        sub   r4, r4, 1\t// one less");
    EXPECT_EQ(listing.source(2)->file, "inc/wait.p");
    // The label "end" stands at address 4 but no word does, so there is a name and no source line.
    EXPECT_EQ(listing.source(4), nullptr);
}

TEST(Listing, NoLabelBelowTheFirst)
{
    const Listing listing = Listing::parse("# pruss-asm listing 1\nentry\t0000\n0002\there:\n", "x.lst");
    // The only label is at 2. An address below it has nothing to count from, and no negative
    // offset is made up.
    EXPECT_EQ(listing.label_near(1), std::nullopt);
    EXPECT_EQ(listing.label_near(2), "here");
}

struct BadListing {
    const char* name;
    std::string text;
    std::string message;  // the start of what the error says after "x.lst"
};

const BadListing kBadListings[] = {
    {"empty", "", ": empty"},
    {"other_header", "# pruss-asm listing 2\nentry\t0000\n", ":1: not a pruss-asm listing"},
    {"no_entry", "# pruss-asm listing 1\n0000\tstart:\n", ": no entry record"},
    {"short_entry", "# pruss-asm listing 1\nentry\t00\n", ":2: entry address"},
    {"label_without_colon", "# pruss-asm listing 1\nentry\t0000\n0000\tstart\n", ":3: a label record"},
    {"upper_case_address", "# pruss-asm listing 1\nentry\t0000\n000A\tstart:\n", ":3: a label record"},
    {"short_word", "# pruss-asm listing 1\nentry\t0000\n0000\t2a00\tf.p\t1\thalt\n", ":3: a word record"},
    {"line_not_a_number", "# pruss-asm listing 1\nentry\t0000\n0000\t2a000000\tf.p\tx\thalt\n", ":3: a word record"},
    {"four_fields", "# pruss-asm listing 1\nentry\t0000\n0000\t2a000000\tf.p\t1\n", ":3: not a record"},
    {"two_entries", "# pruss-asm listing 1\nentry\t0000\nentry\t0001\n", ":3: a second entry record"},
    {"entry_after_words", "# pruss-asm listing 1\n0000\t2a000000\tf.p\t1\thalt\nentry\t0000\n",
     ":3: the entry record comes after word records"},
};

class BadListings : public ::testing::TestWithParam<BadListing> {};

TEST_P(BadListings, AreRefusedWithFileAndLine)
{
    try {
        Listing::parse(GetParam().text, "x.lst");
        // Reached only when parse() did not throw. FAIL records the failure and returns from the
        // test, so the handler below does not hide it.
        FAIL() << "accepted";
    } catch (const ListingError& error) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test: 0 when the message begins as expected, npos otherwise. The rest of the message is
        // free to change.
        EXPECT_EQ(std::string(error.what()).rfind("x.lst" + GetParam().message, 0), 0u) << error.what();
    }
}

// The name field becomes part of the test's name, so it has to be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Case, BadListings, ::testing::ValuesIn(kBadListings),
                         [](const auto& info) { return std::string(info.param.name); });

// Unlike in the table above, message is the whole text of the error, path included.
struct UnreadableListing {
    const char* name;
    std::string path;
    std::string message;
};

// Two of these would hang a reader that simply opened and read: /dev/zero never ends, and opening
// a FIFO for reading waits for a writer. They pass only if the type of the file is checked first.
const UnreadableListing kUnreadableListings[] = {
    {"missing", "/nonexistent/x.lst", "/nonexistent/x.lst: cannot read the listing: No such file or directory"},
    {"directory", "/", "/: cannot read the listing: Is a directory"},
    {"endless", "/dev/zero", "/dev/zero: cannot read the listing: not a regular file (a character device)"},
    {"fifo_without_writer", "fifo", "fifo: cannot read the listing: not a regular file (a FIFO)"},
    {"too_big", "big.lst", "big.lst: more than 64 MiB, not a pruss-asm listing"},
};

class UnreadableListings : public ::testing::TestWithParam<UnreadableListing> {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name into its argument, so this must be an array of its own
        // and not a pointer to a literal.
        char pattern[] = "/tmp/listing-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ASSERT_EQ(chdir(dir_.c_str()), 0);  // the relative paths of the table are made here
        ASSERT_EQ(mkfifo("fifo", 0600), 0);
        std::ofstream("big.lst") << "# pruss-asm listing 1\n";
        // One byte over the limit, 67108865 in all, so that a file of exactly 64 MiB is not what
        // is tested. Growing a file this way normally takes no disk space for the added part.
        std::filesystem::resize_file("big.lst", (64u << 20) + 1);
    }
    void TearDown() override
    {
        // Steps out first, so that the process is not left in a directory that no longer exists
        // when the next case starts.
        ASSERT_EQ(chdir("/"), 0);
        std::filesystem::remove_all(dir_);
    }
    std::string dir_;
};

TEST_P(UnreadableListings, AreNamedWithTheReason)
{
    try {
        Listing::read(GetParam().path);
        FAIL() << "accepted";
    } catch (const ListingError& error) {
        // The right side is a std::string, so the texts are compared and not the pointers.
        EXPECT_EQ(error.what(), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(Case, UnreadableListings, ::testing::ValuesIn(kUnreadableListings),
                         [](const auto& info) { return std::string(info.param.name); });

// Read from a file, sources given by absolute path inside the listing's folder are named from
// there; any other name is kept as the listing gives it.
TEST(Listing, SourcesInsideTheListingsFolderAreNamedRelativeToIt)
{
    char pattern[] = "/tmp/listing-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    // The third row needs "." and ".." resolved before the folder is taken off. The fourth begins
    // with the folder's name as text but lies in a sibling directory, so a plain prefix comparison
    // would shorten it wrongly.
    const struct {
        std::string file, shown;
    } kFiles[] = {
        {dir + "/blink.p", "blink.p"},
        {dir + "/inc/wait.p", "inc/wait.p"},
        {dir + "/inc/../lib/./x.p", "lib/x.p"},
        {dir + "-other/y.p", dir + "-other/y.p"},
        {"/elsewhere/z.p", "/elsewhere/z.p"},
        {"rel/w.p", "rel/w.p"},
    };
    std::string text = "# pruss-asm listing 1\nentry\t0000\n";
    // Row i becomes the word at address i, from 0000 to 0005. The three fixed zeros leave room for
    // one digit, so the table can hold at most ten rows.
    for (size_t i = 0; i < std::size(kFiles); ++i)
        text += "000" + std::to_string(i) + "\t2a000000\t" + kFiles[i].file + "\t1\thalt\n";
    // The stream is a temporary and closes at the end of this statement, which puts the text on
    // disk before read() opens the file.
    std::ofstream(dir + "/t.lst") << text;

    const Listing listing = Listing::read(dir + "/t.lst");

    for (size_t i = 0; i < std::size(kFiles); ++i) {
        // Stops the test on a missing record, since the next line would dereference a null
        // pointer.
        ASSERT_NE(listing.source(static_cast<uint32_t>(i)), nullptr);
        EXPECT_EQ(listing.source(static_cast<uint32_t>(i))->file, kFiles[i].shown) << kFiles[i].file;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
