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

#include "store/filesets.h"
#include "store/integrity.h"
#include "store/testing/store_fixture.h"
#include "tools/velmora-db/testing/exec_child.h"

namespace velmora::db {
namespace {

using store::testing::MakeTempDir;
using store::testing::ReadWholeFile;
using store::testing::RemoveTree;
using store::testing::WriteWholeFile;

using Child = testing::ExecChild;
using testing::ProgramInitReply;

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

// The tool's standard output for `args`, run in `dir`.
std::string ToolOutput(const std::string& dir, const std::string& args) {
  const std::string command = "cd '" + dir + "' && '" VELMORA_DB_PATH "' " + args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buf[512];
  while (pipe != nullptr && fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
  if (pipe != nullptr) pclose(pipe);
  return out;
}

// Every line the parser cannot take is "bad N: reason": whitespace other than blanks and
// tabs is no separator, and a number beyond 64 bits is refused, not wrapped.
TEST_F(VelmoraDbTest, ExecRefusesLinesItCannotParse) {
  Child child(dir_);
  struct Line {
    std::string command;
    const char* reply;
  };
  for (const Line& l : {Line{"init", ProgramInitReply().c_str()}, Line{"\v", "bad 2: unknown command \"\\x0B\""},
                        Line{"\r\r", "bad 3: unknown command \"\\x0D\""}, Line{"\f status", "bad 4: unknown command \"\\x0C\""},
                        Line{"make A 30", "ok"}, Line{"open A", "ok 1"}, Line{"addrec 00", "ok 1"},
                        Line{"getrec 0x100000000000000001", "bad 8: usage: getrec N"},
                        Line{"use 0x8000000000000000", "bad 9: usage: use H"},
                        Line{"getrec 99999999999999999999", "bad 10: usage: getrec N"},
                        Line{"used", "ok 1"}, Line{"status", "ok 1 0 0 0"}}) {
    child.Send(l.command);
    EXPECT_EQ(child.Reply(), l.reply) << ::testing::PrintToString(l.command);
  }
  EXPECT_EQ(child.CloseAndWait(), 0);
}

// Two processes never work on one file: a writer holds every file of its set, whatever
// form of name the other uses, and says why it refuses; readers share. Every key the
// writer acknowledged is there at the end.
TEST_F(VelmoraDbTest, TwoProcessesNeverShareAFileOfASet) {
  Child writer(dir_);
  for (const char* l : {"init", "make X 30 5/0", "make Y 30 5/0", "open X save"}) writer.Ask(l);
  int acknowledged = 0;
  const auto add_keys = [&](int count) {
    for (int i = 0; i < count; ++i) {
      if (writer.Ask("addrec 00") == "ok " + std::to_string(acknowledged + 1) &&
          writer.Ask("addkey 1 " + std::to_string(acknowledged + 1) + " \"K" + std::to_string(acknowledged) + "\"") == "ok")
        ++acknowledged;
    }
  };
  add_keys(40);
  {
    Child other(dir_);
    for (const auto& [command, reply] : std::vector<std::pair<std::string, std::string>>{
             {"init", ProgramInitReply().c_str()}, {"make Y;X 30 5/0", "err 10140"}, {"make X;Y 30 5/0", "err 10140"},
             {"open Y;X save", "err 10140"}, {"open Y;X", "err 10140"}, {"open X;Y readonly", "err 10140"},
             {"status", "ok 0 10140 32 15616"}, {"open X readonly", "err 10140"}}) {
      EXPECT_EQ(other.Ask(command), reply) << command;
    }
    EXPECT_EQ(other.CloseAndWait(), 0);
  }
  const std::string check = ToolOutput(dir_, "check X");
  EXPECT_NE(check.find("in use by another process"), std::string::npos) << check;
  add_keys(40);
  EXPECT_EQ(writer.Ask("close"), "ok");
  EXPECT_EQ(acknowledged, 80);
  // Readers side by side, and a check beside a reader.
  EXPECT_EQ(writer.Ask("open X readonly"), "ok 2");
  Child reader(dir_);
  EXPECT_EQ(reader.Ask("init"), ProgramInitReply());
  EXPECT_EQ(reader.Ask("open X readonly"), "ok 1");
  EXPECT_EQ(ToolOutput(dir_, "check X"), "X: clean, 80 entries in 1 indexes, 80 records\n");
  for (int i = 0; i < 80; ++i)
    EXPECT_EQ(reader.Ask("findkey 1 \"K" + std::to_string(i) + "\""), "ok " + std::to_string(i + 1));
  EXPECT_EQ(reader.CloseAndWait(), 0);
  EXPECT_EQ(writer.CloseAndWait(), 0);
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

// What damage is, is one list for the check of a file set and the check of a database:
// a set whose data file was not closed cleanly (10010), or that is cut inside its header
// (10070), is damaged and wants a rebuild (exit 1), not a set that cannot be opened.
TEST_F(VelmoraDbTest, TheCheckOfAFileSetTellsDamageAsTheDatabasesDo) {
  {
    Child child(dir_);
    for (const char* l : {"init", "make Calls 30 8/1", "open Calls", "addrec 00", "close"}) child.Send(l);
    EXPECT_EQ(child.CloseAndWait(), 0);
  }
  const std::string dat = ReadWholeFile(dir_ + "/Calls.DAT");
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string unclosed = dat;
  unclosed[20] = 1;
  for (const Case& c : {Case{"not closed cleanly", unclosed}, Case{"cut inside its header", dat.substr(0, 10)}}) {
    SCOPED_TRACE(c.what);
    WriteWholeFile(dir_ + "/Calls.DAT", c.bytes);
    EXPECT_EQ(RunTool(dir_, "check Calls"), 1);
    EXPECT_NE(ToolOutput(dir_, "check Calls").find("Calls: damaged"), std::string::npos);
    EXPECT_EQ(ReadWholeFile(dir_ + "/Calls.DAT"), c.bytes);
  }
}

// The state a file set holds: records in use and both indexes' entries.
struct Held {
  std::map<store::RecordNumber, std::string> records;
  std::set<std::pair<std::string, store::RecordNumber>> keys[2];
  bool operator==(const Held&) const = default;
};

Held ReadHeld(store::FileSet fs) {
  Held h;
  std::string buffer(40, '\0');
  // Slots past SlotCount may hold the bytes of an add that was rolled back: not records.
  for (store::RecordNumber n = 1; n <= store::SlotCount(fs); ++n) {
    store::GetRecord(fs, n, buffer.data());
    if (!store::StoreOk) break;
    if (store::SlotInUse(buffer.data())) h.records[n] = buffer.substr(4, 12);
  }
  for (int k = 1; k <= 2; ++k) {
    std::string key;
    store::RecordNumber n = 0;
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
  std::mt19937 rng(20261220);
  {
    Child child(dir_);
    for (const char* l : {"init", "make Work 40 6/1 12/0"}) EXPECT_EQ(child.Ask(l).substr(0, 2), "ok");
    EXPECT_EQ(child.CloseAndWait(), 0);
  }
  Held model;
  std::vector<Op> queue;
  int serial = 0, acknowledged = 0, landed = 0;
  const auto plan = [&] {
    if (!queue.empty()) return;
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
      queue.push_back({Op::kDelRec, n, 0, ""});
    }
  };
  // After an add, its two keys.
  const auto keys_for = [&](store::RecordNumber n) {
    const std::string k1(1 + n % 3, static_cast<char>('A' + n % 4));
    queue.insert(queue.begin(), {{Op::kAddKey, n, 1, k1}, {Op::kAddKey, n, 2, "K" + std::to_string(n) + "." + std::to_string(serial)}});
  };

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
      queue.erase(queue.begin());
      ++acknowledged;
      if (op.kind == Op::kAddRec) {
        op.n = std::stoi(reply.substr(3));
        keys_for(op.n);
      }
      op.Apply(model);
    }
    plan();
    const Op flight = queue.front();
    child.Send(flight.Command());
    if (std::getenv("VELMORA_TRACE")) std::fprintf(stderr, "%s -> killed\n", flight.Command().c_str());
    usleep(static_cast<useconds_t>(rng() % 2 == 0 ? rng() % 150 : rng() % 1500));
    child.Kill();

    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    store::InitStore(false, store::kProgramHeapReserve, store::kProgramEmsPages);
    store::FileSet fs = nullptr;
    store::OpenFileSet(fs, "Work", {.save_mode = true});
    ASSERT_TRUE(store::StoreOk) << "round " << round << ": " << store::StoreError;
    const store::IntegrityReport report = store::CheckFileSet(fs);
    EXPECT_TRUE(report.Clean()) << "round " << round << ": " << report.problems.front();
    const Held held = ReadHeld(fs);
    store::CloseFileSet(fs);
    store::ExitStore();
    ASSERT_EQ(chdir(cwd), 0);

    Op done = flight;
    if (flight.kind == Op::kAddRec) {  // the store chose its number: the new slot, if any
      for (const auto& [n, text] : held.records)
        if (!model.records.count(n)) done.n = n;
    }
    Held with_flight = model;
    done.Apply(with_flight);
    if (held == with_flight && !(held == model)) {
      ++landed;
      queue.erase(queue.begin());
      if (done.kind == Op::kAddRec) keys_for(done.n);
      model = with_flight;
    } else {
      EXPECT_TRUE(held == model) << "round " << round << ": the file set holds neither the state before "
                                 << flight.Command() << " nor the state after it";
    }
  }
  EXPECT_GT(acknowledged, 200);
  std::printf("killed 60 times: %d operations acknowledged, %d in-flight operations landed\n", acknowledged, landed);
}

}  // namespace
}  // namespace velmora::db
