// Backup and restore: a backup gives back every record after the databases were
// damaged, a backup that was altered changes nothing, and a restore stopped dead after
// any of its steps leaves databases that open whole (old or restored) or refuse to open
// until the next restore finishes the work.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include "records/records.h"
#include "store/filesets.h"
#include "store/testing/store_fixture.h"
#include "tools/velmora-db/backup.h"
#include "tools/velmora-db/database_check.h"
#include "tools/velmora-db/file_moves.h"
#include "tools/velmora-db/manifest.h"
#include "tools/velmora-db/testing/db_testing.h"

namespace velmora::db {
namespace {

using store::testing::ReadWholeFile;
using store::testing::WriteWholeFile;
using testing::RandomCall;
using testing::RandomPharmacy;
using testing::RunTool;
using testing::Snapshot;
using testing::ToolRun;

class BackupTest : public testing::DatabaseTest {
 protected:
  // Databases with `calls` random calls and `pharmacies` pharmacies in a new folder.
  std::string Databases(const std::string& name, int calls, int pharmacies, uint32_t seed) {
    const std::string dir = Path(name);
    EXPECT_EQ(mkdir(dir.c_str(), 0700), 0);
    std::mt19937 rng(seed);
    std::vector<records::PatientRecord> c;
    std::vector<records::PharmacyRecord> p;
    for (int i = 0; i < calls; ++i) c.push_back(RandomCall(rng));
    for (int i = 0; i < pharmacies; ++i) p.push_back(RandomPharmacy(rng));
    MakeDatabases(dir, c, p);
    return dir;
  }
  struct Contents {
    std::vector<std::string> calls, pharmacies;
    bool operator==(const Contents&) const = default;
  };
  Contents Read(const std::string& dir) { return {Held(dir, Patients()), Held(dir, Pharmacies())}; }
  // True when `held`, the records of `db`, are those of `a` or those of `b`.
  static bool OneOf(const DatabaseInfo& db, const std::vector<std::string>& held, const Contents& a,
                    const Contents& b) {
    if (&db == &Patients()) return held == a.calls || held == b.calls;
    return held == a.pharmacies || held == b.pharmacies;
  }

  // How a database in `dir` opens, and what it holds when it does.
  OpenOutcome TryRead(const std::string& dir, const DatabaseInfo& db, std::vector<std::string>& held) {
    EXPECT_EQ(chdir(dir.c_str()), 0);
    OpenOutcome outcome;
    {
      StoreSession session;
      store::FileSet fs = nullptr;
      std::string message;
      outcome = OpenForReading(db, db.file_name, fs, message);
      if (outcome == OpenOutcome::kOpen) {
        store::CloseFileSet(fs);
        EXPECT_EQ(CheckDatabase(db, db.file_name, false).exit_code, 0);
      }
    }
    EXPECT_EQ(chdir(home_.c_str()), 0);
    if (outcome == OpenOutcome::kOpen) held = Held(dir, db);
    return outcome;
  }
};

TEST_F(BackupTest, BackupThenDamageThenRestoreGivesBackEveryRecord) {
  const std::string work = Databases("work", 200, 20, 11);
  const Contents before = Read(work);
  const std::string bk = Path("bk");
  ToolRun run = RunTool(work, {"backup", bk});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "backup made in " + bk + ": 200 calls, 20 pharmacies, checked clean; SHA256SUMS lists its files\n");
  EXPECT_EQ(std::system(("cd '" + bk + "' && sha256sum --quiet -c SHA256SUMS").c_str()), 0);
  EXPECT_EQ(RunTool(work, {"backup", bk}).code, 2);  // never over another backup
  EXPECT_EQ(RunTool(work, {"backup", "Patient.DAT"}).code, 2);

  // Damage both: the name index cut short, a pharmacy slot's link overwritten.
  std::filesystem::resize_file(work + "/Patient.IX", 3000);
  std::string pharm = ReadWholeFile(work + "/Pharm.DAT");
  pharm[3 * 121] = 7;
  WriteWholeFile(work + "/Pharm.DAT", pharm);
  EXPECT_NE(RunTool(work, {"check", "all"}).code, 0);
  // An interrupted rebuild's save file would bring the old records back at the next rebuild.
  WriteWholeFile(work + "/Patient.SAV", std::string(742 * 3, '\0'));

  run = RunTool(work, {"restore", bk});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "restored from " + bk + ": 200 calls, 20 pharmacies, checked clean\n");
  EXPECT_EQ(Read(work), before);
  EXPECT_EQ(RunTool(work, {"check", "all"}).code, 0);
  EXPECT_EQ(KindOf(work + "/" + kRestoreFolder), PathKind::kMissing);
  EXPECT_EQ(KindOf(work + "/Patient.SAV"), PathKind::kMissing);

  // Into a folder where no database is yet.
  const std::string fresh = Path("fresh");
  ASSERT_EQ(mkdir(fresh.c_str(), 0700), 0);
  run = RunTool(fresh, {"restore", bk});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(Read(fresh), before);
}

// Restored as root (by the administrator) over a practice whose files are its own
// user's, each file keeps that user, group and mode, so the practice can open it.
TEST_F(BackupTest, RestoredFilesKeepTheOwnerGroupAndModeOfTheFilesTheyReplace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, as an administrator runs it";
  const std::string work = Databases("work", 20, 3, 12);
  const std::string bk = Path("bk");
  ASSERT_EQ(RunTool(work, {"backup", bk}).code, 0);
  std::map<std::string, mode_t> modes;
  for (const char* file : {"Patient.DAT", "Patient.IX", "Pharm.DAT", "Pharm.IX", "Pharm.DIA"}) {
    modes[file] = std::string(file).find("Pharm") == 0 ? 0660 : 0640;
    ASSERT_EQ(chown((work + "/" + file).c_str(), 4321, 4322), 0);
    ASSERT_EQ(chmod((work + "/" + file).c_str(), modes[file]), 0);
  }
  std::filesystem::remove(work + "/Patient.DIA");  // none to replace: it takes its database's
  modes["Patient.DIA"] = 0640;
  const ToolRun run = RunTool(work, {"restore", bk});
  ASSERT_EQ(run.code, 0) << run.err;
  for (const auto& [file, mode] : modes) {
    struct stat st;
    ASSERT_EQ(stat((work + "/" + file).c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_uid, 4321u) << file;
    EXPECT_EQ(st.st_gid, 4322u) << file;
    EXPECT_EQ(st.st_mode & 07777, mode) << file;
  }
}

TEST_F(BackupTest, ABackupThatDoesNotCheckCleanIsReportedAsFailedAndRemoved) {
  const std::string work = Databases("work", 5, 2, 12);
  ASSERT_EQ(chdir(work.c_str()), 0);
  {
    StoreSession session;
    store::FileSet fs = nullptr;
    store::OpenFileSet(fs, "Pharm", false, false, true, false);
    ASSERT_TRUE(store::StoreOk);
    store::AddKey(fs, 1, 2, "NOT ITS NAME");  // sound files, a key its record does not give
    store::CloseFileSet(fs);
  }
  ASSERT_EQ(chdir(home_.c_str()), 0);
  const auto before = Snapshot(work);
  ToolRun run = RunTool(work, {"backup", Path("bk")});
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.err.find("velmora-db: the backup failed: the copy does not check clean; nothing was kept in " + Path("bk")),
            std::string::npos)
      << run.out << run.err;
  EXPECT_NE(run.out.find("Pharm: index 1: entry \"NOT ITS NAME\" points to record 2"), std::string::npos) << run.out;
  EXPECT_EQ(KindOf(Path("bk")), PathKind::kMissing);
  ASSERT_EQ(mkdir(Path("empty").c_str(), 0700), 0);
  EXPECT_EQ(RunTool(work, {"backup", Path("empty")}).code, 1);
  EXPECT_TRUE(Snapshot(Path("empty")).empty());  // the folder stays, emptied of what was written
  EXPECT_EQ(Snapshot(work), before);
}

TEST_F(BackupTest, AnAlteredBackupIsRefusedAndChangesNothing) {
  const std::string source = Databases("source", 30, 5, 13);
  const std::string bk = Path("bk");
  ASSERT_EQ(RunTool(source, {"backup", bk}).code, 0);
  const std::string work = Databases("work", 10, 3, 14);
  const auto before = Snapshot(work);
  const std::string manifest = ReadWholeFile(bk + "/SHA256SUMS");
  const auto without_line = [&](const std::string& name) {
    std::string text;
    std::istringstream lines(manifest);
    for (std::string line; std::getline(lines, line);)
      if (line.find("  " + name) == std::string::npos) text += line + "\n";
    return text;
  };
  struct Case {
    const char* name;
    std::function<void(const std::string& dir)> alter;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a byte of a file changed",
       [](const std::string& dir) {
         std::string dat = ReadWholeFile(dir + "/Patient.DAT");
         dat[742 + 10] ^= 1;
         WriteWholeFile(dir + "/Patient.DAT", dat);
       },
       "/Patient.DAT does not match its SHA-256 in SHA256SUMS: the backup was altered or damaged"},
      {"a file gone", [](const std::string& dir) { std::filesystem::remove(dir + "/Pharm.IX"); }, "/Pharm.IX is missing"},
      {"no manifest", [](const std::string& dir) { std::filesystem::remove(dir + "/SHA256SUMS"); },
       "/SHA256SUMS is missing"},
      {"a file left out of the manifest",
       [&](const std::string& dir) { WriteWholeFile(dir + "/SHA256SUMS", without_line("Pharm.IX")); },
       "/SHA256SUMS does not list Pharm.IX"},
      {"a name outside the folder",
       [&](const std::string& dir) {
         WriteWholeFile(dir + "/SHA256SUMS", manifest + std::string(64, '0') + "  ../Patient.DAT\n");
       },
       "/SHA256SUMS: line 7 names a file outside the folder"},
      {"a file that is no database's",
       [&](const std::string& dir) {
         WriteWholeFile(dir + "/notes.txt", "x");
         WriteWholeFile(dir + "/SHA256SUMS", manifest + std::string(64, '0') + "  notes.txt\n");
       },
       "/SHA256SUMS lists notes.txt, which is no file of the databases"},
      {"damage with a manifest to match",
       [&](const std::string& dir) {
         std::string dat = ReadWholeFile(dir + "/Patient.DAT");
         dat[2 * 742] = 5;  // record 2 looks free, with a link into nowhere
         WriteWholeFile(dir + "/Patient.DAT", dat);
         std::string digest, reason;
         ASSERT_TRUE(Sha256OfFile(dir + "/Patient.DAT", digest, reason));
         std::string text = without_line("Patient.DAT") + digest + "  Patient.DAT\n";
         WriteWholeFile(dir + "/SHA256SUMS", text);
       },
       " does not check clean"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string altered = Path("altered" + std::to_string(++n));
    std::filesystem::copy(bk, altered);
    c.alter(altered);
    const ToolRun run = RunTool(work, {"restore", altered});
    EXPECT_EQ(run.code, 1) << c.name << ": " << run.out << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find("nothing was changed\n"), std::string::npos) << c.name << ": " << run.err;
    EXPECT_EQ(Snapshot(work), before) << c.name;
  }
}

int kill_at_step = 0;
int steps_taken = 0;
void KillAtStep(const char*) {
  if (++steps_taken == kill_at_step) raise(SIGKILL);
}

// A child process in `dir`, its output discarded, that runs `body`; it ends with 127 if
// `body` returns (an exec that failed).
pid_t ForkIn(const std::string& dir, const std::function<void()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr) || chdir(dir.c_str()) != 0)
      _exit(126);
    body();
    _exit(127);
  }
  return pid;
}

// After every step of a restore (every file staged, kept, moved or marked) the process
// is killed. The databases must then open whole, old or restored, or refuse to open;
// and the next `velmora-db restore` finishes the work.
TEST_F(BackupTest, ARestoreKilledAfterAnyStepLeavesWholeDatabases) {
  const std::string source = Databases("source", 40, 6, 15);
  const std::string bk = Path("bk");
  ASSERT_EQ(RunTool(source, {"backup", bk}).code, 0);
  const Contents restored = Read(source);
  const std::string original = Databases("original", 25, 4, 16);
  const Contents old = Read(original);
  const std::string work = Path("work");
  int steps = 0, refused = 0;
  for (int step = 1; step < 100 && !HasFailure(); ++step) {
    std::filesystem::remove_all(work);
    std::filesystem::copy(original, work);
    const pid_t pid = ForkIn(work, [&] {
      kill_at_step = step;
      SetStepHook(&KillAtStep);
      _exit(RunRestore(bk, false));
    });
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
      EXPECT_EQ(Read(work), restored);
      steps = step - 1;
      break;
    }
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    for (const DatabaseInfo* db : AllDatabases()) {
      std::vector<std::string> held;
      const OpenOutcome outcome = TryRead(work, *db, held);
      if (outcome == OpenOutcome::kOpen) {
        EXPECT_TRUE(OneOf(*db, held, old, restored))
            << "step " << step << ": " << db->file_name << " holds neither its old nor its restored records";
      } else {
        EXPECT_EQ(outcome, OpenOutcome::kDamaged) << "step " << step;
        ++refused;
      }
    }
    if (KindOf(work + "/" + kRestoreFolder + "/state") == PathKind::kFile) {
      const ToolRun check = RunTool(work, {"check", "all"});
      EXPECT_EQ(check.code, 2);
      EXPECT_NE(check.err.find("a restore from " + bk + " was interrupted; run velmora-db restore " + bk), std::string::npos);
    }
    const ToolRun again = RunTool(work, {"restore", bk});
    EXPECT_EQ(again.code, 0) << "step " << step << ": " << again.out << again.err;
    EXPECT_EQ(Read(work), restored) << "step " << step;
    EXPECT_EQ(RunTool(work, {"check", "all"}).code, 0) << "step " << step;
    EXPECT_EQ(KindOf(work + "/" + kRestoreFolder), PathKind::kMissing) << "step " << step;
  }
  EXPECT_GT(steps, 15);
  EXPECT_GT(refused, 0);
  std::printf("restore killed after each of its %d steps; %d times a database refused to open until finished\n", steps,
              refused);
  std::fflush(stdout);  // or the children below would write it again

  // The real program killed at random moments, in the middle of a step as well.
  std::mt19937 rng(20261220);
  for (int round = 0; round < 40 && !HasFailure(); ++round) {
    std::filesystem::remove_all(work);
    std::filesystem::copy(original, work);
    const pid_t pid = ForkIn(work, [&] {
      execl(VELMORA_DB_PATH, "velmora-db", "restore", bk.c_str(), static_cast<char*>(nullptr));
    });
    usleep(static_cast<useconds_t>(rng() % 20000));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    for (const DatabaseInfo* db : AllDatabases()) {
      std::vector<std::string> held;
      if (TryRead(work, *db, held) == OpenOutcome::kOpen) {
        EXPECT_TRUE(OneOf(*db, held, old, restored)) << "round " << round;
      }
    }
    const ToolRun again = RunTool(work, {"restore", bk});
    EXPECT_EQ(again.code, 0) << "round " << round << ": " << again.out << again.err;
    EXPECT_EQ(Read(work), restored) << "round " << round;
  }
}

}  // namespace
}  // namespace velmora::db
