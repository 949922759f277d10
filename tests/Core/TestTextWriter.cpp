/*
 * Checks the bytes that CTextWriter puts into a file, and CProfilerList, which keeps a numbered
 * list of names in a text file with lines of the form index;name. A list is loaded by open,
 * extended by getIndex when a name is new and written back by save, after which the tests read the
 * file itself. One test forks a second process that holds the file lock, to show how open gives up
 * or times out.
 */
#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "Core/CFileReader.h"
#include "Core/CFileWriter.h"
#include "Core/CProfilerList.h"
#include "Core/CTextWriter.h"
#include "StreamTestUtil.h"
#include "TempFolder.h"

using namespace qrv;
using namespace qrv::test;

namespace
{

CString wide(const std::u32string& text)
{
    CString s;
    for (char32_t c : text)
        qrvStringAppendCodePoint(s, uint32_t(c));
    return s;
}

TEST(TextWriter, WritesUtf8LinesAndTakesOverAFile)
{
    TempFolder folder;
    {
        CTextWriter writer;
        ASSERT_EQ(writer.open(folder.name("out.txt")), nullptr);
        // The 8-bit character 0xE9 is written in UTF-8 as C3 A9, just like text from a wide
        // string.
        ASSERT_EQ(writer.write(CString("caf\xE9"), false), nullptr);
        ASSERT_EQ(writer.write(wide(U" \u20AC\U0001F600"), true), nullptr);
        // The new line end holds for later lines only; the line already written keeps its "\n".
        writer.setLineEnd(CString("\r\n"));
        ASSERT_EQ(writer.write(CString("end"), true), nullptr);
        // Nothing reaches the file before a flush.
        EXPECT_EQ(folder.read("out.txt"), "");
        ASSERT_EQ(writer.close(false), nullptr);
    }
    EXPECT_EQ(folder.read("out.txt"), "caf\xC3\xA9 \xE2\x82\xAC\xF0\x9F\x98\x80\nend\r\n");

    // Taking over a reader's descriptor writes from position 0; truncation cuts the old rest.
    folder.write("in.txt", "0123456789");
    CFileReader reader;
    ASSERT_EQ(reader.open(folder.name("in.txt"), true), nullptr);
    // The reader's position is not carried over: "ab" lands at 0. Closing with true cuts the file
    // there; otherwise it would read "ab23456789".
    ASSERT_EQ(reader.setPosition(6), nullptr);
    CTextWriter writer;
    ASSERT_EQ(writer.inherit(reader), nullptr);
    ASSERT_EQ(writer.write(CString("ab"), false), nullptr);
    ASSERT_EQ(writer.close(true), nullptr);
    EXPECT_EQ(folder.read("in.txt"), "ab");
    // The reader gave its descriptor away above, so it has nothing left to hand over.
    EXPECT_EQ(takeMessage(writer.inherit(reader)), "Unable to inherit file - file not open.");
}

TEST(TextWriter, DestructorFlushes)
{
    TempFolder folder;
    {
        CTextWriter writer;
        ASSERT_EQ(writer.open(folder.name("out.txt")), nullptr);
        ASSERT_EQ(writer.write(CString("kept"), true), nullptr);
    }
    // The writer was never closed, so the text can only come from its destructor, which is why the
    // file is read after the inner block.
    EXPECT_EQ(folder.read("out.txt"), "kept\n");
}

class ProfilerList : public ::testing::Test
{
protected:
    CString listName() const { return folder.name("profiler.lst"); }
    TempFolder folder;
};

TEST_F(ProfilerList, NumbersNewNamesAfterTheHighestAndSavesInIndexOrder)
{
    folder.write("profiler.lst", "7;beta\n3;alpha\n");
    CProfilerList list(listName());
    ASSERT_EQ(list.open(-1), nullptr);
    EXPECT_EQ(list.getIndex(CString("alpha")), 3);
    // The highest index is 7, so a new name gets 8 and the gap at 4 stays open. Asking again gives
    // the same number.
    EXPECT_EQ(list.getIndex(CString("gamma")), 8);
    EXPECT_EQ(list.getIndex(CString("gamma")), 8);
    ASSERT_EQ(list.save(), nullptr);
    EXPECT_EQ(folder.read("profiler.lst"), "3;alpha\n7;beta\n8;gamma\n");
}

TEST_F(ProfilerList, MissingFileIsCreatedAndNumberedFromZero)
{
    CProfilerList list(listName());
    ASSERT_EQ(list.open(0), nullptr);
    EXPECT_TRUE(folder.exists("profiler.lst"));
    // An empty list reports -1, which makes the first new index 0 by the same step of one above
    // the highest.
    EXPECT_EQ(list.highestIndex(), -1);
    EXPECT_EQ(list.getIndex(wide(U"n\u00E9\u20AC")), 0);
    EXPECT_EQ(list.getIndex(CString("x")), 1);
    ASSERT_EQ(list.save(), nullptr);
    EXPECT_EQ(folder.read("profiler.lst"), "0;n\xC3\xA9\xE2\x82\xAC\n1;x\n");

    // The reader survives the save without a descriptor; reading back gives the wide name again.
    EXPECT_EQ(takeMessage(list.save()).find("Unable to inherit file"), 0u);
    CProfilerList again(listName());
    ASSERT_EQ(again.open(-1), nullptr);
    EXPECT_EQ(again.getIndex(wide(U"n\u00E9\u20AC")), 0);
}

TEST_F(ProfilerList, ReadsFieldsAsWrittenAndCutsTheOldContent)
{
    // Leading blanks and carriage returns go, a blank after ';' stays, a third field is ignored,
    // a line without ';' is an index with an empty name, and 0x10 is read as 16.
    folder.write("profiler.lst", "  12;a;ignored\r\n5; spaced\r\nname-only\r\n\r\n0x10;hex\r\n");
    CProfilerList list(listName());
    ASSERT_EQ(list.open(0), nullptr);
    // The entries are 12, 5, 0 and 16; the empty line adds none. "name-only" has no digits and
    // counts as index 0.
    EXPECT_EQ(list.count(), 4);
    EXPECT_EQ(list.getIndex(CString(" spaced")), 5);
    EXPECT_EQ(list.getIndex(CString("")), 0);
    EXPECT_EQ(list.getIndex(CString("new")), 17);
    ASSERT_EQ(list.save(), nullptr);
    // The new text has 32 bytes against 50 before, so the old rest has to be cut off.
    EXPECT_EQ(folder.read("profiler.lst"), "0;\n5; spaced\n12;a\n16;hex\n17;new\n");
}

TEST_F(ProfilerList, LockHeldElsewhere)
{
    folder.write("profiler.lst", "1;a\n");
    // One pipe for each direction: the child reports on ready, and the parent lets it go through
    // release.
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        CFileWriter holder;
        bool locked = false;
        CError* e = holder.open(listName(), true);
        // The child leaves only through _exit, since a return would carry it on into the remaining
        // tests. The codes 2, 3 and 4 tell which step failed.
        if (e == nullptr) e = holder.lock(locked);
        const char state = (e == nullptr && locked) ? 'L' : 'F';
        if (write(ready[1], &state, 1) != 1) _exit(2);
        char go;
        // Blocks until the parent writes, which keeps the lock held during the parent's checks.
        if (read(release[0], &go, 1) != 1) _exit(3);
        _exit(holder.close() == nullptr ? 0 : 4);
    }
    char state = 0;
    // Waits until the child has the lock; without this the parent's open could come first and
    // succeed.
    ASSERT_EQ(read(ready[0], &state, 1), 1);
    ASSERT_EQ(state, 'L');

    CProfilerList list(listName());
    // The argument is a waiting time in milliseconds: 0 gives up at once, 30 is reported as 0.030
    // seconds. A failed open loads no entries.
    EXPECT_EQ(takeMessage(list.open(0)), "File was not locked.");
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(takeMessage(list.open(30)), "Lock wait timeout after 0.030 seconds.");

    ASSERT_EQ(write(release[1], "g", 1), 1);
    int status = 0;
    // The child has ended after this, so its lock is gone before the last open.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]})
        ::close(fd);

    // The same list object can be opened after its failed attempts.
    ASSERT_EQ(list.open(0), nullptr);
    EXPECT_EQ(list.getIndex(CString("a")), 1);
}

TEST_F(ProfilerList, DefaultFileIsNeverLookedUpInTheCurrentFolder)
{
    CProfilerList list;
    // On Linux a name that starts with "d:" is a relative path, so opening it as it stands would
    // search the current folder.
    EXPECT_EQ(takeMessage(list.open(-1)).find("Unable to open file 'd:/libqrv/Obj/profiler.lst'"), 0u);
}

} // namespace
