/*
 * Tests CFileReader and CFileWriter against real files, pipes and devices, checking stored bytes,
 * positions, locks and the exact error text. Calls under test return a null pointer on success and
 * an error object on failure, which takeMessage turns into the compared string; the number in a
 * message is the system's errno. The fixture gives each test its own temporary directory, and its
 * helpers go through the same two classes, so a break in open, write or close can show up in tests
 * about something else.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Core/CFileReader.h"
#include "Core/CFileWriter.h"
#include "StreamTestUtil.h"

using namespace qrv;
using namespace qrv::test;

namespace
{
class Files : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/qrv-files-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::string path(const char* leaf) const { return m_dir + "/" + leaf; }
    CString name(const char* leaf) const { return CString(path(leaf).c_str()); }

    // Opens with false, so earlier content is replaced. A failed ASSERT here leaves only this
    // helper; the calling test is marked failed but keeps running.
    void writeFile(const char* leaf, const std::string& content) const
    {
        CFileWriter w;
        ASSERT_EQ(w.open(name(leaf), false), nullptr);
        ASSERT_EQ(w.write(content.data(), int32_t(content.size())), nullptr);
        ASSERT_EQ(w.close(), nullptr);
    }

    // Uses EXPECT because ASSERT needs a void function. A single readPartial fills at most 4096
    // bytes, so longer content would come back cut; n goes in as the capacity and comes out as the
    // byte count.
    std::string readFile(const char* leaf) const
    {
        CFileReader r;
        EXPECT_EQ(r.open(name(leaf), false), nullptr);
        std::string out(4096, '\0');
        int32_t n = int32_t(out.size());
        EXPECT_EQ(r.readPartial(out.data(), n), nullptr);
        out.resize(size_t(n));
        return out;
    }

    static int64_t positionOf(CFileBase& f)
    {
        // Starts at -1 so that a failed query cannot pass for a real position.
        int64_t p = -1;
        EXPECT_EQ(f.getPosition(p), nullptr);
        return p;
    }

    std::string m_dir;
};

// F_GETFD only queries the descriptor's flags, so the probe fails on a closed descriptor and
// changes nothing on an open one.
bool descriptorIsOpen(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}
} // namespace

TEST_F(Files, ReadingToTheEnd)
{
    writeFile("a.bin", "0123456789abcd");
    CFileReader r;
    ASSERT_EQ(r.open(name("a.bin"), false), nullptr);
    ASSERT_EQ(r.skip(10), nullptr);
    char buf[16] = {};
    // After skipping 10 of 14 bytes only 4 remain. A full read treats that as an error, yet the 4
    // bytes still land in buf.
    EXPECT_EQ(takeMessage(r.read(buf, 10)),
              "Unable to read from file '" + path("a.bin") + "' (required 10 bytes, read 4 bytes).");
    EXPECT_EQ(std::string(buf, 4), "abcd");

    ASSERT_EQ(r.setPosition(10), nullptr);
    int32_t n = 10;
    ASSERT_EQ(r.readPartial(buf, n), nullptr);
    EXPECT_EQ(n, 4);
    // n is both request and result, so it must be set again before each call. At the end of the
    // file the call succeeds with 0.
    n = 10;
    ASSERT_EQ(r.readPartial(buf, n), nullptr);
    EXPECT_EQ(n, 0);

    // The position was 14, so this gives 10, the value getSize must leave in place.
    ASSERT_EQ(r.skip(-4), nullptr);
    int64_t size = 0;
    ASSERT_EQ(r.getSize(size), nullptr);
    EXPECT_EQ(size, 14);
    EXPECT_EQ(positionOf(r), 10); // getSize does not move
    EXPECT_EQ(takeMessage(r.setPosition(-1)),
              "Unable to set file's '" + path("a.bin") + "' position to -1 (error 22).");
    EXPECT_EQ(takeMessage(r.skip(-100)),
              "Unable to increment file's '" + path("a.bin") + "' position by -100 (error 22).");
}

TEST_F(Files, EmptyAndNegativeCountsMakeNoSystemCall)
{
    // A closed object has no descriptor, so any system call would fail.
    CFileReader r;
    CFileWriter w;
    char buf[1];
    // INT32_MIN guards against a negative count being turned into a huge unsigned size.
    for (int32_t n : {0, -1, INT32_MIN})
    {
        EXPECT_EQ(r.read(buf, n), nullptr) << n;
        int32_t count = n;
        EXPECT_EQ(r.readPartial(buf, count), nullptr) << n;
        EXPECT_EQ(count, n);
        EXPECT_EQ(w.write(buf, n), nullptr) << n;
    }
    // One byte does fail on a closed reader, which proves that the successes above come from the
    // counts.
    EXPECT_NE(takeMessage(r.read(buf, 1)), "");
    EXPECT_EQ(r.close(), nullptr); // closing a closed object succeeds
}

TEST_F(Files, OpeningModesAndNames)
{
    // Reader: created empty only when opened for writing too.
    EXPECT_EQ(takeMessage(CFileReader().open(name("missing"), false)),
              "Unable to open file '" + path("missing") + "' for reading (error 2).");
    {
        CFileReader r;
        ASSERT_EQ(r.open(name("created"), true), nullptr);
        EXPECT_TRUE(r.isWritable());
    }
    struct stat st
    {
    };
    ASSERT_EQ(stat(path("created").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    // umask can be read only by setting it, so the old value is put back at once. With a mask of
    // 022 the expected mode is 0644, with 077 it is 0600.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);

    // Writer: rewriting empties, appending writes at the end.
    writeFile("w.txt", "old content");
    {
        // Nothing is written here: opening for rewriting is enough to empty the file.
        CFileWriter w;
        ASSERT_EQ(w.open(name("w.txt"), false), nullptr);
    }
    EXPECT_EQ(readFile("w.txt"), "");
    writeFile("w.txt", "head");
    {
        CFileWriter w;
        ASSERT_EQ(w.open(name("w.txt"), true), nullptr);
        ASSERT_EQ(w.write("+tail", 5), nullptr);
        ASSERT_EQ(w.flush(), nullptr);
    }
    EXPECT_EQ(readFile("w.txt"), "head+tail");
    EXPECT_EQ(takeMessage(CFileWriter().open(name("no/such/dir"), true)),
              "Unable to open file '" + path("no/such/dir") + "' for appending (error 2).");

    // Backslashes become slashes, in the stored name and in the path opened.
    ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
    writeFile("sub/b.bin", "xyz");
    CFileReader r;
    ASSERT_EQ(r.open(CString((m_dir + "\\sub\\b.bin").c_str()), false), nullptr);
    EXPECT_EQ(qrvStringToUtf8(r.name()), path("sub/b.bin"));
    ASSERT_EQ(r.close(), nullptr);
    EXPECT_TRUE(r.name().isEmpty());
    EXPECT_EQ(takeMessage(r.open(CString("C:\\dir\\a.bin"), false)),
              "Unable to open file 'C:/dir/a.bin' for reading (error 2).");
    EXPECT_EQ(qrvStringToUtf8(r.name()), "C:/dir/a.bin"); // the name stays after a failed open
}

TEST_F(Files, NothingInTheCurrentFolderAndNoStandardDescriptorsTaken)
{
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(m_dir.c_str()), 0);
    writeFile("here.txt", "local");
    // The file does exist in the current folder, so error 2 shows that a bare name is not looked
    // up there.
    EXPECT_EQ(takeMessage(CFileReader().open(CString("here.txt"), false)),
              "Unable to open file 'here.txt' for reading (error 2).");
    EXPECT_EQ(takeMessage(CFileWriter().open(CString("made.txt"), false)),
              "Unable to open file 'made.txt' for rewriting (error 2).");
    EXPECT_NE(access(path("made.txt").c_str(), F_OK), 0);
    // The working directory belongs to the whole process, so it is restored before other tests run
    // and before TearDown deletes this one.
    ASSERT_EQ(chdir(previous), 0);

    CFileReader in;
    EXPECT_EQ(takeMessage(in.open(CString("*"), false)),
              "Unable to open file 'stdin' for reading (error 13).");
    EXPECT_EQ(in.close(), nullptr);
    EXPECT_TRUE(descriptorIsOpen(0));

    for (const char* special : {"*", "*e"})
    {
        CFileWriter out;
        ASSERT_EQ(out.open(CString(special), false), nullptr);
        EXPECT_EQ(qrvStringToUtf8(out.name()), special[1] == 0 ? "stdout" : "stderr");
        // A number above 2 means the writer holds a descriptor of its own, so closing it leaves 1
        // and 2 open.
        EXPECT_GT(out.descriptor(), 2);
        ASSERT_EQ(out.write("", 0), nullptr);
        ASSERT_EQ(out.close(), nullptr);
    }
    EXPECT_TRUE(descriptorIsOpen(1));
    EXPECT_TRUE(descriptorIsOpen(2));
}

TEST_F(Files, TruncateAndInherit)
{
    writeFile("t.bin", std::string(100, 'x'));
    {
        CFileReader readOnly;
        ASSERT_EQ(readOnly.open(name("t.bin"), false), nullptr);
        EXPECT_EQ(takeMessage(readOnly.truncate()),
                  "Unable to truncate file '" + path("t.bin") + "' - file is not writable.");
        CFileWriter w;
        EXPECT_EQ(takeMessage(w.inherit(readOnly)),
                  "Unable to inherit file '" + path("t.bin") + "' - file is not writable.");
        CFileReader closed;
        EXPECT_EQ(takeMessage(w.inherit(closed)), "Unable to inherit file - file not open.");
    }

    CFileReader r;
    ASSERT_EQ(r.open(name("t.bin"), true), nullptr);
    // truncate cuts at the current position: 5 of the 100 bytes stay.
    ASSERT_EQ(r.setPosition(5), nullptr);
    ASSERT_EQ(r.truncate(), nullptr);
    int64_t size = 0;
    ASSERT_EQ(r.getSize(size), nullptr);
    EXPECT_EQ(size, 5);

    // A locked reader gives way to a writer that keeps the lock and starts at 0.
    bool locked = false;
    ASSERT_EQ(r.lock(locked), nullptr);
    ASSERT_TRUE(locked);
    CFileWriter w;
    ASSERT_EQ(w.open(name("other.bin"), false), nullptr); // an open writer closes its own file first
    ASSERT_EQ(w.inherit(r), nullptr);
    EXPECT_EQ(r.descriptor(), -1);
    EXPECT_TRUE(r.name().isEmpty());
    EXPECT_EQ(r.close(), nullptr);
    EXPECT_TRUE(w.isLocked());
    EXPECT_EQ(qrvStringToUtf8(w.name()), path("t.bin"));
    // The reader stood at 5, so inheriting must rewind. "AB" then replaces the first two of five
    // x's, giving "ABxxx", which also shows that inheriting does not empty the file.
    EXPECT_EQ(positionOf(w), 0);
    ASSERT_EQ(w.write("AB", 2), nullptr);
    ASSERT_EQ(w.close(), nullptr);
    EXPECT_FALSE(w.isLocked());
    EXPECT_EQ(readFile("t.bin"), "ABxxx");
}

// A second process is needed because these locks belong to a process and would not conflict within
// one. The ready pipe tells the parent that the lock is held; the release pipe tells the child to
// let go.
TEST_F(Files, LocksBetweenProcesses)
{
    writeFile("lock.bin", "0123456789");
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // Holds the lock until told to let go, then a little longer, so that the parent waits.
        CFileWriter holder;
        bool locked = false;
        CError* e = holder.open(name("lock.bin"), true);
        if (e == nullptr) e = holder.lock(locked);
        // Reporting 'F' makes the parent fail at once instead of blocking on the pipe.
        const char state = (e == nullptr && locked) ? 'L' : 'F';
        // _exit keeps the child from returning into the test runner and deleting the shared
        // directory in TearDown. The different codes tell which step failed.
        if (write(ready[1], &state, 1) != 1) _exit(2);
        char go;
        if (read(release[0], &go, 1) != 1) _exit(3);
        usleep(200 * 1000);
        e = holder.close();
        _exit(e == nullptr ? 0 : 4);
    }
    char state = 0;
    ASSERT_EQ(read(ready[0], &state, 1), 1);
    ASSERT_EQ(state, 'L');

    CFileReader r;
    ASSERT_EQ(r.open(name("lock.bin"), true), nullptr);
    ASSERT_EQ(r.setPosition(7), nullptr);
    // Starts true so that the false below must come from the call. A wait of 0 reports a busy lock
    // without an error, 150 ends in a timeout error, and -1 waits without limit.
    bool locked = true;
    EXPECT_EQ(r.lock(locked, 0, 10), nullptr);
    EXPECT_FALSE(locked);
    EXPECT_EQ(positionOf(r), 7);

    EXPECT_EQ(takeMessage(r.lock(locked, 150, 10)), "Lock wait timeout after 0.150 seconds.");
    EXPECT_FALSE(locked);

    ASSERT_EQ(write(release[1], "go", 1), 1);
    ASSERT_EQ(r.lock(locked, -1, 10), nullptr); // waits for the other process
    EXPECT_TRUE(locked);
    EXPECT_TRUE(r.isLocked());
    EXPECT_EQ(positionOf(r), 7);

    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(r.close(), nullptr);
    for (int fd : {ready[0], ready[1], release[0], release[1]})
        ::close(fd);
}

TEST_F(Files, LockErrorsAreNotBusy)
{
    writeFile("ro.bin", "x");
    CFileReader r;
    ASSERT_EQ(r.open(name("ro.bin"), false), nullptr);
    // With an unlimited wait, taking this error for a busy lock would hang the test.
    bool locked = true;
    // A read-only descriptor cannot take a write lock: an error, not "held elsewhere".
    EXPECT_EQ(takeMessage(r.lock(locked, -1, 0)), "Unable to lock file '" + path("ro.bin") + "' (error 9).");
    EXPECT_FALSE(locked);
}

TEST_F(Files, SystemErrorsAreReported)
{
    CFileWriter full;
    ASSERT_EQ(full.open(CString("/dev/full"), false), nullptr);
    EXPECT_EQ(takeMessage(full.write("abc", 3)), "Unable to write to file '/dev/full' (error 28).");

    CFileReader device;
    // Opened for writing too, so truncate gets past the "not writable" check and the system itself
    // refuses.
    ASSERT_EQ(device.open(CString("/dev/full"), true), nullptr);
    EXPECT_EQ(takeMessage(device.truncate()), "Unable to truncate file '/dev/full' (error 22).");

    CFileReader folder;
    // A directory can be opened for reading; the failure comes only with the read.
    ASSERT_EQ(folder.open(CString(m_dir.c_str()), false), nullptr);
    char buf[4];
    EXPECT_EQ(takeMessage(folder.read(buf, 4)),
              "Error reading from file '" + m_dir + "', required 4 bytes (error 21).");
    int32_t n = 4;
    EXPECT_EQ(takeMessage(folder.readPartial(buf, n)),
              "Error reading from file '" + m_dir + "', required 4 bytes (error 21).");
    // On failure the count keeps the requested value, so callers must check the result before
    // using it.
    EXPECT_EQ(n, 4);
}
