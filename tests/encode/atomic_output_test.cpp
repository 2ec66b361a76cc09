// A named output is put in place only when the run is complete: a failed or
// interrupted run leaves no new file, no temporary, and an old file's bytes;
// links, devices, FIFOs and files in folders we may not write are written
// in place as before.
#include "run_tarnwik.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string& bin = tarnwik_bin;

std::set<std::string> entries(const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

struct stat status_of(const fs::path& p)
{
    struct stat st{};
    EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
    return st;
}

// Binary bytes that make a long recording: `records` records.
std::string binary_input(std::size_t records)
{
    std::string bytes(records * 253, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(0x80 | (i * 37 % 127));
    return bytes;
}

// The encoder run with `o`: the built one, or a copy of it at `program`.
run_result run_child(const std::vector<std::string>& args, const run_options& o = {},
                     const std::string& program = bin)
{
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, o);
}

bool can_become_nobody()
{
    return geteuid() == 0;
}

// A folder of its own that user nobody can reach, with a copy of the
// program in it: the checkout and the temporary folder may be closed to
// others (a home of mode 0700, a private TMPDIR). Null where there is none.
std::unique_ptr<temp_dir> folder_nobody_reaches()
{
    const fs::path tried[] = {fs::temp_directory_path(), "/tmp", "/var/tmp", "/dev/shm"};
    for (const fs::path& parent : tried) {
        std::unique_ptr<temp_dir> own;
        std::error_code ec;
        try {
            own = std::make_unique<temp_dir>(parent);
        } catch (const std::exception&) {
            continue;
        }
        fs::copy_file(bin, *own / "tarnwik", ec);
        if (ec || chmod(own->path.c_str(), 0755) != 0 || chmod((*own / "tarnwik").c_str(), 0755) != 0)
            continue;
        const pid_t pid = fork();
        if (pid == 0)
            _exit(setgid(65534) == 0 && setuid(65534) == 0 && access((*own / "tarnwik").c_str(), X_OK) == 0 ? 0 : 1);
        int st = 0;
        if (pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0)
            return own;
    }
    return nullptr;
}

struct output_folder : testing::Test {
    temp_dir inputs; // kept apart, so that the output's folder holds only what a run leaves
    temp_dir dir;
    fs::path prog = inputs / "prog.bas";
    void SetUp() override { write_file(prog, std::string(300, '\0')); }
};

TEST_F(output_folder, a_new_file_appears_whole_with_a_plain_files_mode)
{
    // The same outputs written in place, through a symbolic link, show the
    // mode a plain open gives: 0666 less the umask for a raw image, what
    // libsndfile chooses for a recording.
    for (const std::string name : {"t.cas", "t.wav"}) {
        SCOPED_TRACE(name);
        run_result r = run_child({"-o", (dir / name).string(), prog.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        const fs::path plain = inputs / ("plain-" + name), link = inputs / ("link-" + name);
        fs::create_symlink(plain, link);
        r = run_child({"-o", link.string(), prog.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(status_of(dir / name).st_mode, status_of(plain).st_mode);
        EXPECT_TRUE(read_file(dir / name) == read_file(plain));
    }
    EXPECT_EQ(entries(dir.path), (std::set<std::string>{"t.cas", "t.wav"}));
}

TEST_F(output_folder, an_old_file_is_replaced_whole_and_keeps_its_permissions)
{
    const fs::path out = dir / "t.wav";
    write_file(out, "old");
    ASSERT_EQ(chmod(out.c_str(), 0640), 0);
    const ino_t old_inode = status_of(out).st_ino;
    run_result r = run_child({"-o", out.string(), prog.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // The bytes standard output gets when it is a file.
    run_tarnwik({prog.string()}, {.stdout_file = inputs / "reference.wav"});
    EXPECT_TRUE(read_file(out) == read_file(inputs / "reference.wav"));
    EXPECT_EQ(status_of(out).st_mode & 07777, 0640u);
    EXPECT_NE(status_of(out).st_ino, old_inode) << "a new file put in place";
    EXPECT_EQ(entries(dir.path), (std::set<std::string>{"t.wav"}));
}

// libsndfile writes an MPC 2000 file's own name into its header: the
// temporary file carries the name it will have.
TEST_F(output_folder, a_recording_that_holds_its_name_holds_the_final_one)
{
    run_result r = run_child({"-o", (dir / "abcdefgh.mpc").string(), prog.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "abcdefgh.mpc").substr(2, 17), "abcdefgh.mpc     ");
}

struct limit_case {
    const char* what;
    std::vector<std::string> options;
    const char* name;
};

const limit_case limit_cases[] = {
    {"wav", {}, "t.wav"},
    {"flac", {}, "t.flac"},
    {"au", {}, "t.au"},
    {"cas", {}, "t.cas"},
    {"blk", {"-B"}, "t"},
};

// A file-size limit fails a write with EFBIG when SIGXFSZ is ignored: the
// run fails with the system's text, and neither a new name nor an old file
// shows a trace of it.
TEST_F(output_folder, a_file_size_limit_leaves_no_new_file_and_the_old_bytes)
{
    const fs::path big = inputs / "big.bin";
    write_file(big, binary_input(400));
    for (const limit_case& c : limit_cases) {
        SCOPED_TRACE(c.what);
        for (bool old : {false, true}) {
            const fs::path out = dir / c.name;
            if (old)
                write_file(out, "old bytes");
            std::vector<std::string> args = c.options;
            args.insert(args.end(), {"-o", out.string(), big.string()});
            run_result r = run_child(args, {.file_size_limit = 60000});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err.rfind(bin + ": " + out.string() + ": ", 0), 0u) << r.err;
            EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
            if (old) {
                EXPECT_EQ(read_file(out), "old bytes");
                EXPECT_EQ(entries(dir.path), std::set<std::string>{c.name});
                fs::remove(out);
            } else {
                EXPECT_TRUE(entries(dir.path).empty());
            }
        }
    }
}

// On a tmpfs of its own, mounted in a private mount namespace so that
// nothing outside the test sees it: the disk runs full during the run.
TEST_F(output_folder, a_full_disk_leaves_no_new_file_and_the_old_bytes)
{
    const fs::path big = inputs / "big.bin";
    write_file(big, binary_input(1000));
    const std::string script =
        "set -u\n"
        "mount -t tmpfs -o size=256k tmpfs \"$1\" 2>/dev/null || { echo no-tmpfs; exit 0; }\n"
        "cd \"$1\"\n"
        "printf 'old bytes' > old.wav\n"
        "\"$2\" -o old.wav \"$3\" 2>&1; echo \"old $?\"\n"
        "\"$2\" -o new.wav \"$3\" 2>&1; echo \"new $?\"\n"
        "\"$2\" -C -o new.cas \"$3\" 2>&1; echo \"cas $?\"\n"
        "ls -A; cat old.wav\n";
    run_result r = run_program({"/usr/bin/unshare", "-r", "-m", "/bin/sh", "-c", script, "sh",
                                dir.path.string(), bin, big.string()});
    if (r.status != 0 || r.out == "no-tmpfs\n")
        GTEST_SKIP() << "no tmpfs can be mounted here: " << r.out << r.err;
    EXPECT_EQ(r.out, bin + ": old.wav: No space left on device\nold 1\n" +
                     bin + ": new.wav: No space left on device\nnew 1\n" +
                     bin + ": new.cas: No space left on device\ncas 1\n"
                     "old.wav\n"
                     "old bytes");
}

// Starts a long run into `out` and sends `sig` once its temporary file is
// being written.
// `sig` once the run is caught writing its temporary.
run_result signal_while_writing(const fs::path& input, const fs::path& out, int sig, run_options o)
{
    const fs::path folder = out.parent_path();
    bool writing = false;
    o.signal = sig;
    o.timeout = 60;
    o.signal_when = [&] {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec))
            if (e.path().filename().string().rfind(".tarnwik-", 0) == 0 &&
                fs::file_size(e.path() / out.filename(), ec) > 0 && !ec)
                writing = true;
        return writing;
    };
    const run_result r = run_child({"-o", out.string(), input.string()}, o);
    EXPECT_TRUE(writing) << "the run was not caught writing";
    EXPECT_FALSE(r.timed_out);
    return r;
}

// Interrupted while it writes: the temporary goes, the signal ends the run
// as it would have, and the old file stays.
TEST_F(output_folder, a_signal_during_a_long_run_leaves_no_temporary)
{
    const fs::path big = inputs / "big.bin";
    write_file(big, binary_input(1000));
    const fs::path out = dir / "t.wav";
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        write_file(out, "old bytes");
        // The limit only bounds the disk that a run not stopped would take.
        run_result r = signal_while_writing(big, out, sig, {.file_size_limit = 200'000'000});
        EXPECT_EQ(r.status, 128 + sig) << r.err;
        EXPECT_EQ(read_file(out), "old bytes");
        EXPECT_EQ(entries(dir.path), std::set<std::string>{"t.wav"});
    }
}

// A signal ignored when the run starts stays ignored, as under nohup.
TEST_F(output_folder, an_ignored_signal_stays_ignored)
{
    const fs::path big = inputs / "big.bin";
    write_file(big, binary_input(1000));
    const fs::path out = dir / "t.wav";
    run_result r = signal_while_writing(big, out, SIGTERM, {.ignored_signals = {SIGTERM}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(entries(dir.path), std::set<std::string>{"t.wav"});
    EXPECT_GT(fs::file_size(out), 85'000'000u);
}

TEST_F(output_folder, links_devices_and_fifos_are_written_in_place)
{
    // A symbolic link stays one; a new file beside the one it points to
    // takes that one's place, with its permissions.
    const fs::path target = dir / "target.wav";
    write_file(target, "old");
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    const ino_t target_inode = status_of(target).st_ino;
    fs::create_symlink("target.wav", dir / "link.wav");
    run_result r = run_child({"-o", (dir / "link.wav").string(), prog.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir / "link.wav"));
    EXPECT_EQ(fs::read_symlink(dir / "link.wav"), "target.wav");
    EXPECT_NE(status_of(target).st_ino, target_inode);
    EXPECT_EQ(status_of(target).st_mode & 0777, 0640u);
    EXPECT_EQ(read_file(target).substr(0, 4), "RIFF");

    // A file with a second name: both names keep seeing one file.
    write_file(dir / "one.cas", "old");
    fs::create_hard_link(dir / "one.cas", dir / "two.cas");
    r = run_child({"-o", (dir / "one.cas").string(), prog.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "two.cas").size(), 1114u);
    EXPECT_EQ(status_of(dir / "one.cas").st_ino, status_of(dir / "two.cas").st_ino);

    // A device.
    r = run_child({"-C", "-o", "/dev/null", prog.string()});
    EXPECT_EQ(r.status, 0) << r.err;

    // A FIFO, with a reader at its other end.
    const fs::path fifo = dir / "fifo.cas";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string got;
    std::thread reader([&] { got = read_file(fifo); });
    r = run_child({"-o", fifo.string(), prog.string()});
    reader.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(got.size(), 1114u);

    // A FIFO written as a recording: as standard output is when it cannot
    // seek, a whole WAV with its sizes right.
    const fs::path wav_fifo = dir / "fifo.wav";
    ASSERT_EQ(mkfifo(wav_fifo.c_str(), 0600), 0);
    std::thread wav_reader([&] { got = read_file(wav_fifo); });
    r = run_child({"-o", wav_fifo.string(), prog.string()});
    wav_reader.join();
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string named = [&] {
        EXPECT_EQ(run_child({"-o", (inputs / "named.wav").string(), prog.string()}).status, 0);
        return read_file(inputs / "named.wav");
    }();
    EXPECT_EQ(got, named);

    EXPECT_EQ(entries(dir.path), (std::set<std::string>{"target.wav", "link.wav", "one.cas",
                                                   "two.cas", "fifo.cas", "fifo.wav"}));
}

// /dev/stdout on a pipe is standard output on a pipe.
TEST_F(output_folder, dev_stdout_on_a_pipe_gets_the_file_a_name_gets)
{
    run_result piped = run_tarnwik({"-o", "/dev/stdout", prog.string()});
    ASSERT_EQ(piped.status, 0) << piped.err;
    ASSERT_EQ(run_child({"-o", (dir / "named.wav").string(), prog.string()}).status, 0);
    EXPECT_EQ(piped.out, read_file(dir / "named.wav"));
}

// On a full disk a run through a symbolic link fails and leaves the old
// recording whole, the link a link, and no temporary. The disk is a small
// tmpfs in a mount namespace of the test's own.
TEST_F(output_folder, a_full_disk_behind_a_link_keeps_the_old_recording)
{
    const fs::path big = inputs / "big.bin";
    write_file(big, binary_input(300)); // some 25 MB of recording
    const fs::path disk = dir / "disk";
    fs::create_directory(disk);
    const std::string script =
        "mount -t tmpfs -o size=256k tarnwik-test \"$1\" || exit 99\n"
        "cd \"$1\" && printf 'old recording' > target.wav && ln -s target.wav link.wav &&\n"
        "\"$2\" -o link.wav \"$3\"; echo \"status $?\"\n"
        "cat target.wav; echo; readlink link.wav; ls -A\n";
    // Through the shell, which finds unshare wherever the system keeps it.
    std::vector<std::string> args = {"/bin/sh", "-c",
                                     "command -v unshare >/dev/null || exit 99; exec unshare \"$@\"",
                                     "sh", geteuid() == 0 ? "-m" : "-rm", "/bin/sh", "-c", script,
                                     "sh", disk.string(), bin, big.string()};
    run_result r = run_program(args);
    if (r.status != 0)
        GTEST_SKIP() << "cannot mount a tmpfs in a namespace of our own here: " << r.err;
    const std::string no_space = bin + ": link.wav: No space left on device\n";
    EXPECT_EQ(r.err, no_space);
    EXPECT_EQ(r.out, "status 1\nold recording\ntarget.wav\nlink.wav\ntarget.wav\n");
}

// SD2 keeps its resource fork in a second file beside the first.
TEST_F(output_folder, a_recording_of_two_files_is_written_in_place)
{
    run_result r = run_child({"-o", (dir / "t.sd2").string(), prog.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(entries(dir.path), (std::set<std::string>{"t.sd2", "._t.sd2"}));
}

// As another user, where folders and files can be closed to us.
TEST_F(output_folder, files_we_may_not_replace_keep_todays_open)
{
    if (!can_become_nobody())
        GTEST_SKIP() << "needs root to run as another user";
    const std::unique_ptr<temp_dir> own = folder_nobody_reaches();
    if (!own)
        GTEST_SKIP() << "no folder here that user nobody can reach (tried TMPDIR, /tmp, /var/tmp, /dev/shm)";
    const fs::path program = *own / "tarnwik", in_dir = *own / "in", out_dir = *own / "out";
    const fs::path own_prog = in_dir / "prog.bas";
    fs::create_directory(in_dir);
    fs::create_directory(out_dir);
    write_file(own_prog, std::string(300, '\0'));
    ASSERT_EQ(chmod(in_dir.c_str(), 0755), 0);
    ASSERT_EQ(chmod(own_prog.c_str(), 0644), 0);
    ASSERT_EQ(chmod(out_dir.c_str(), 0755), 0); // not writable by nobody
    const run_options nobody{.as_nobody = true};

    // A file we may write, in a folder we may not: written in place.
    const fs::path open_file = out_dir / "open.cas";
    write_file(open_file, "old");
    ASSERT_EQ(chmod(open_file.c_str(), 0666), 0);
    const ino_t inode = status_of(open_file).st_ino;
    run_result r = run_child({"-o", open_file.string(), own_prog.string()}, nobody, program.string());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(open_file).size(), 1114u);
    EXPECT_EQ(status_of(open_file).st_ino, inode);

    // A new file in that folder, and a file we may not write: refused as
    // before, each in the words of its own open.
    struct refusal {
        std::string name;
        std::string reason;
    } refusals[] = {
        {(out_dir / "new.cas").string(), "Permission denied"},
        {(out_dir / "new.wav").string(), "System error : Permission denied."},
        {(out_dir / "shut.cas").string(), "Permission denied"},
    };
    write_file(out_dir / "shut.cas", "old");
    ASSERT_EQ(chmod((out_dir / "shut.cas").c_str(), 0644), 0);
    for (const refusal& f : refusals) {
        r = run_child({"-o", f.name, own_prog.string()}, nobody, program.string());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, program.string() + ": " + f.name + ": " + f.reason + "\n");
    }
    EXPECT_EQ(read_file(out_dir / "shut.cas"), "old");

    // A file of another owner, written by root: it keeps its owner.
    ASSERT_EQ(chmod(out_dir.c_str(), 0777), 0);
    const fs::path theirs = out_dir / "theirs.cas";
    write_file(theirs, "old");
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    r = run_child({"-o", theirs.string(), own_prog.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(status_of(theirs).st_uid, 65534u);
    EXPECT_EQ(read_file(theirs).size(), 1114u);

    EXPECT_EQ(entries(out_dir), (std::set<std::string>{"open.cas", "shut.cas", "theirs.cas"}));
}

// Where the temporary cannot be made, the line is the one the open of the
// name itself gives.
TEST_F(output_folder, a_missing_folder_is_reported_as_before)
{
    const fs::path wav = dir / "no" / "t.wav", cas = dir / "no" / "t.cas";
    run_result r = run_child({"-o", wav.string(), prog.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, bin + ": " + wav.string() + ": System error : No such file or directory.\n");
    r = run_child({"-o", cas.string(), prog.string()});
    EXPECT_EQ(r.err, bin + ": " + cas.string() + ": No such file or directory\n");
    EXPECT_TRUE(entries(dir.path).empty());
}

} // namespace
