// velmora-db driven as a separate process: the exec language line by line, the check's
// verdicts, and a child killed with SIGKILL at random moments in the middle of its work.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "store/file_set.h"
#include "store/filesets.h"
#include "store/integrity.h"
#include "store/testing/store_fixture.h"

namespace velmora::db {
namespace {

using store::testing::MakeTempDir;
using store::testing::ReadWholeFile;
using store::testing::RemoveTree;
using store::testing::WriteWholeFile;

// A running `velmora-db exec`, its standard input and output as pipes.
class Child {
 public:
  // Each side closes the pipe ends it does not use. If the child kept in[1], it would never see
  // the end of its input, and if the parent kept out[1], Reply would block after the child's death
  // instead of returning "<eof>". Exit code 126 means the directory could not be entered, 127 that
  // the binary could not be started.
  explicit Child(const std::string& dir) {
    int in[2], out[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      if (chdir(dir.c_str()) != 0) _exit(126);
      execl(VELMORA_DB_PATH, "velmora-db", "exec", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = fdopen(out[0], "r");
  }
  // Input is closed before the wait, because the child runs until its input ends. Kill and
  // CloseAndWait set `pid_` to -1 so that the child is not waited for twice.
  ~Child() {
    if (to_ >= 0) close(to_);
    if (from_ != nullptr) fclose(from_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  void Send(const std::string& line) {
    const std::string l = line + "\n";
    ASSERT_EQ(write(to_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }
  std::string Reply() {
    char buf[4096];
    if (fgets(buf, sizeof buf, from_) == nullptr) return "<eof>";
    std::string s(buf);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  std::string Ask(const std::string& line) {
    Send(line);
    return Reply();
  }
  // SIGKILL cannot be caught, so the child gets no chance to flush or close anything. The wait
  // ensures that the process is gone before the test opens its files.
  void Kill() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Returns the child's exit code, or -1 if a signal ended it.
  int CloseAndWait() {
    close(to_);
    to_ = -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  FILE* from_ = nullptr;
};

// Goes through the shell and discards the output, since callers compare just the exit code.
int RunTool(const std::string& dir, const std::string& args) {
  const std::string command = "cd '" + dir + "' && '" VELMORA_DB_PATH "' " + args + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class VelmoraDbTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = MakeTempDir(); }
  void TearDown() override { RemoveTree(dir_); }
  std::string dir_;
};

// What init answers: the program's buffer, 8 slots in normal memory, or 300 in expanded
// memory when velmora-db has its driver (VELMORA_EMS, passed on to the child).
const std::string& ProgramInitReply() {
  // A static string, so the c_str() pointer that a test puts in its table stays valid. With
  // expanded memory the reply is 300 * 65536, "ok 19660800".
  static const std::string reply = [] {
    const char* ems = std::getenv("VELMORA_EMS");
    return ems != nullptr && std::string(ems) == "0" ? std::string("ok 8") : "ok " + std::to_string(300 << 16);
  }();
  return reply;
}

// All lines go to one child in order, and many replies depend on the lines before. Records are 21
// bytes, so the 9 bytes added come back filled up with zeros and a record of 22 is refused. Index
// 1 takes "SMITH" twice, while "TOOLONG" exceeds the 4 bytes of index 2. Reopening gives handle 2,
// and handle 1 can still be selected but answers as closed.
TEST_F(VelmoraDbTest, ExecAnswersEveryLine) {
  Child child(dir_);
  struct Line {
    const char* command;
    // Null where the child must stay silent. A reply to such a line would be read as the answer to
    // the next one and fail there.
    const char* reply;
  };
  for (const Line& l : {
           Line{"used", "err 10455"},
           Line{"init", ProgramInitReply().c_str()},
           Line{"init", "err 10450"},
           Line{"make Calls 21 8/1 4/0", "ok"},
           Line{"make Bad 20", "err 10020"},
           Line{"make Bad 30 31/0", "err 10055"},
           Line{"open Calls save", "ok 1"},
           Line{"reclen", "ok 21"},
           Line{"keycount", "ok 2"},
           Line{"addrec 00000000534D495448", "ok 1"},
           Line{"addrec 00000000", "ok 2"},
           Line{"getrec 1", "ok 00000000534D495448000000000000000000000000"},
           Line{"getrec 3", "err 10070"},
           Line{"status", "ok 0 10070 0 16128"},  // the read (3Fh) that came short
           Line{"addkey 1 1 \"SMITH\"", "ok"},
           Line{"addkey 1 2 \"SMITH\"", "ok"},
           Line{"addkey 2 1 \"\\x80\\\\\\\"\"", "ok"},
           Line{"addkey 2 2 \"TOOLONG\"", "err 10125"},
           Line{"findkey 1 \"SMITH\"", "ok 1"},
           Line{"searchkey 2 \"\"", "ok 1 \"\\x80\\\\\\\"\""},
           Line{"next 1 1 \"SMITH\"", "ok 2 \"SMITH\""},
           Line{"next 1 2 \"SMITH\"", "err 10250"},
           Line{"delrec 0", "err 10135"},
           Line{"putrec 0 00", "err 10130"},
           Line{"used", "ok 2"},
           Line{"delrec 2", "ok"},
           Line{"used", "ok 1"},
           Line{"# a comment", nullptr},
           Line{"   ", nullptr},
           Line{"addrec 0G", "bad 30: bad HEX"},
           Line{"frobnicate", "bad 31: unknown command \"frobnicate\""},
           Line{"findkey 1 \"open", "bad 32: unterminated string"},
           Line{"addrec 00000000000000000000000000000000000000000000", "bad 33: record longer than 21 bytes"},
           Line{"use 9", "bad 34: no handle 9"},
           Line{"close", "ok"},
           Line{"close", "err 10445"},
           Line{"open Calls readonly", "ok 2"},
           Line{"used", "ok 1"},
           Line{"use 1", "ok"},
           Line{"used", "err 10445"},
           Line{"exit", "ok"},
           Line{"exit", "err 10455"},
       }) {
    child.Send(l.command);
    if (l.reply != nullptr) {
      EXPECT_EQ(child.Reply(), l.reply) << l.command;
    }
  }
  EXPECT_EQ(child.CloseAndWait(), 0);
}

TEST_F(VelmoraDbTest, CheckTellsCleanFromDamagedFromUnopenable) {
  {
    Child child(dir_);
    for (const char* l : {"init", "make Calls 30 8/1", "open Calls save", "addrec 00", "addkey 1 1 \"A\"", "close"})
      child.Send(l);
    // The replies are left unread in the pipe; waiting for the exit ensures that all six commands
    // are finished before the files are read.
    EXPECT_EQ(child.CloseAndWait(), 0);
  }
  const std::string ix = ReadWholeFile(dir_ + "/Calls.IX");
  const std::string dia = ReadWholeFile(dir_ + "/Calls.DIA");
  EXPECT_EQ(RunTool(dir_, "check Calls"), 0);
  EXPECT_EQ(RunTool(dir_, "check Missing"), 2);
  std::string bad = ix;
  // The index was made with keys of 8 bytes, so 9 is the first length out of range.
  bad[1060 + 14] = 9;  // the only key's length byte above K
  WriteWholeFile(dir_ + "/Calls.IX", bad);
  EXPECT_EQ(RunTool(dir_, "check Calls"), 1);
  EXPECT_EQ(ReadWholeFile(dir_ + "/Calls.IX"), bad);  // read-only: nothing changed
  EXPECT_EQ(ReadWholeFile(dir_ + "/Calls.DIA"), dia);
  // Unlike check, dump is expected to succeed on the damaged index.
  EXPECT_EQ(RunTool(dir_, "dump Calls"), 0);
}

// The state a file set holds: records in use and both indexes' entries.
struct Held {
  std::map<store::RecordNumber, std::string> records;
  std::set<std::pair<std::string, store::RecordNumber>> keys[2];
  bool operator==(const Held&) const = default;
};

// Reads the state through the store itself, the records by slot number and the keys by walking
// each index, so that it can be compared with the model as a whole.
Held ReadHeld(store::FileSet fs) {
  Held h;
  // The size of the records in Work. GetRecord receives just a pointer, so a change to the record
  // size there must be made here too.
  std::string buffer(40, '\0');
  // Slots past SlotCount may hold the bytes of an add that was rolled back: not records.
  for (store::RecordNumber n = 1; n <= store::Area(fs, 0).SlotCount; ++n) {
    store::GetRecord(fs, n, buffer.data());
    if (!store::StoreOk) break;
    // Records are added with four zero bytes in front, and a slot without them is not counted as
    // in use. The 12 bytes after them are the text that the plan pads to this length.
    if (buffer.compare(0, 4, std::string(4, '\0')) == 0) h.records[n] = buffer.substr(4, 12);
  }
  for (int k = 1; k <= 2; ++k) {
    std::string key;
    store::RecordNumber n = 0;
    // An empty key starts the walk at the first entry. NextKey then continues from the number and
    // key it is given and replaces both, until StoreOk turns false at the end.
    store::SearchKey(fs, static_cast<store::KeyNumber>(k), n, key);
    while (store::StoreOk) {
      h.keys[k - 1].insert({key, n});
      store::NextKey(fs, static_cast<store::KeyNumber>(k), n, key);
    }
  }
  return h;
}

std::string Hex(const std::string& s) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because a negative char would index outside the digits.
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// One store operation of the child's stream, and its effect on the held state.
struct Op {
  enum Kind { kAddRec, kAddKey, kDelKey, kDelRec } kind;
  store::RecordNumber n = 0;  // 0 for kAddRec: the store chooses
  int k = 0;
  std::string text;  // the record's text or the key
  // Key text goes between the quotes unescaped, so keys must not contain quotes or backslashes;
  // the planned ones are letters, digits and dots.
  std::string Command() const {
    switch (kind) {
      case kAddRec: return "addrec 00000000" + Hex(text);
      case kAddKey: return "addkey " + std::to_string(k) + " " + std::to_string(n) + " \"" + text + "\"";
      case kDelKey: return "delkey " + std::to_string(k) + " " + std::to_string(n) + " \"" + text + "\"";
      case kDelRec: return "delrec " + std::to_string(n);
    }
    return "";
  }
  // An add needs its real number in `n` first, or the record would be filed under 0.
  void Apply(Held& h) const {
    switch (kind) {
      case kAddRec: h.records[n] = text; break;
      case kAddKey: h.keys[k - 1].insert({text, n}); break;
      case kDelKey: h.keys[k - 1].erase({text, n}); break;
      case kDelRec: h.records.erase(n); break;
    }
  }
};

// Each round a child works on the file set in save mode and is killed at a random
// moment while an operation is in flight; the file set then opens, checks clean and
// holds every acknowledged operation, with the one in flight whole or absent.
TEST_F(VelmoraDbTest, AKilledChildLosesNothingItAcknowledged) {
  // On a real disk, where commits take long enough for the kill to land inside them.
  RemoveTree(dir_);
  dir_ = (std::filesystem::temp_directory_path() / "velmora-kill-XXXXXX").string();
  ASSERT_NE(mkdtemp(dir_.data()), nullptr);
  // The fixed seed repeats the random draws, but where each kill lands still depends on timing.
  std::mt19937 rng(20261220);
  {
    Child child(dir_);
    for (const char* l : {"init", "make Work 40 6/1 12/0"}) EXPECT_EQ(child.Ask(l).substr(0, 2), "ok");
    EXPECT_EQ(child.CloseAndWait(), 0);
  }
  // The model holds what the file set must contain after the operations known to have taken
  // effect; the queue holds those still to be sent, in order.
  Held model;
  std::vector<Op> queue;
  int serial = 0, acknowledged = 0, landed = 0;
  const auto plan = [&] {
    // A started sequence is finished first, so a new one is planned from a model in which each
    // record has both its keys.
    if (!queue.empty()) return;
    // Below 20 records it always adds; from then on about one plan in three deletes.
    if (model.records.size() < 20 || rng() % 3 != 0) {
      std::string text = "rec" + std::to_string(++serial);
      text.resize(12, '\0');
      queue.push_back({Op::kAddRec, 0, 0, text});
    } else {
      auto it = model.records.begin();
      std::advance(it, static_cast<long>(rng() % model.records.size()));
      const store::RecordNumber n = it->first;
      for (int k = 1; k <= 2; ++k)
        for (const auto& entry : model.keys[k - 1])
          if (entry.second == n) queue.push_back({Op::kDelKey, n, k, entry.first});
      // The record goes after its keys, so no index entry is left pointing at a freed slot.
      queue.push_back({Op::kDelRec, n, 0, ""});
    }
  };
  // After an add, its two keys.
  const auto keys_for = [&](store::RecordNumber n) {
    // Short keys that recur among records exercise the duplicates index 1 allows: record 7 gets
    // "DD". The second key must be unique, and the serial number keeps it so when a slot is used
    // again.
    const std::string k1(1 + n % 3, static_cast<char>('A' + n % 4));
    queue.insert(queue.begin(), {{Op::kAddKey, n, 1, k1}, {Op::kAddKey, n, 2, "K" + std::to_string(n) + "." + std::to_string(serial)}});
  };

  // Stops at the first failure, because the model would no longer match the files in later rounds.
  for (int round = 0; round < 60 && !HasFailure(); ++round) {
    Child child(dir_);
    ASSERT_EQ(child.Ask("init"), ProgramInitReply());
    ASSERT_EQ(child.Ask("open Work save"), "ok 1");
    const int ops = static_cast<int>(rng() % 30);
    for (int i = 0; i < ops; ++i) {
      plan();
      Op op = queue.front();
      const std::string reply = child.Ask(op.Command());
      if (std::getenv("VELMORA_TRACE")) std::fprintf(stderr, "%s -> %s\n", op.Command().c_str(), reply.c_str());
      ASSERT_EQ(reply.substr(0, 2), "ok") << op.Command() << ": " << reply;
      // Must come before keys_for, which inserts at the front; afterwards it would drop the first
      // new key instead.
      queue.erase(queue.begin());
      ++acknowledged;
      if (op.kind == Op::kAddRec) {
        // The store's choice follows "ok ", so "ok 12" gives 12.
        op.n = std::stoi(reply.substr(3));
        keys_for(op.n);
      }
      op.Apply(model);
    }
    plan();
    // Copied but left in the queue, so an operation that did not land is sent again first in the
    // next round.
    const Op flight = queue.front();
    child.Send(flight.Command());
    if (std::getenv("VELMORA_TRACE")) std::fprintf(stderr, "%s -> killed\n", flight.Command().c_str());
    // Half the waits are under 150 microseconds and half under 1500, so kills fall both early and
    // late in an operation.
    usleep(static_cast<useconds_t>(rng() % 2 == 0 ? rng() % 150 : rng() % 1500));
    child.Kill();

    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The file set is opened by bare name, so the test process has to stand in its directory for a
    // while.
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    store::InitStore(false, store::kProgramHeapReserve, store::kProgramEmsPages);
    store::FileSet fs = nullptr;
    store::OpenFileSet(fs, "Work", false, false, true, false);
    ASSERT_TRUE(store::StoreOk) << "round " << round << ": " << store::StoreError;
    const store::IntegrityReport report = store::CheckFileSet(fs);
    // The message is built only on failure, so front() is not called on a clean report.
    EXPECT_TRUE(report.Clean()) << "round " << round << ": " << report.problems.front();
    const Held held = ReadHeld(fs);
    store::CloseFileSet(fs);
    // Ends the store in this process so that the next round can initialize it again.
    store::ExitStore();
    ASSERT_EQ(chdir(cwd), 0);

    Op done = flight;
    if (flight.kind == Op::kAddRec) {  // the store chose its number: the new slot, if any
      // The reply was never read, so the number is found as the one the model lacks. If the add
      // did not land, `n` stays 0, which ReadHeld never reports, and the comparison below falls
      // through to the old state.
      for (const auto& [n, text] : held.records)
        if (!model.records.count(n)) done.n = n;
    }
    Held with_flight = model;
    done.Apply(with_flight);
    // An operation that landed is treated as if acknowledged: it leaves the queue, an add gets its
    // keys planned, and the model moves on.
    if (held == with_flight && !(held == model)) {
      ++landed;
      queue.erase(queue.begin());
      if (done.kind == Op::kAddRec) keys_for(done.n);
      model = with_flight;
    } else {
      // Otherwise nothing of it may show: a half-done operation matches neither state and fails
      // here.
      EXPECT_TRUE(held == model) << "round " << round << ": the file set holds neither the state before "
                                 << flight.Command() << " nor the state after it";
    }
  }
  // Guards against a run that proves little; with 0 to 29 operations a round, about 870 are
  // expected.
  EXPECT_GT(acknowledged, 200);
  std::printf("killed 60 times: %d operations acknowledged, %d in-flight operations landed\n", acknowledged, landed);
}

}  // namespace
}  // namespace velmora::db
