// Backup and restore: a backup gives back every record after the databases were
// damaged, a backup that was altered changes nothing, and a restore stopped dead after
// any of its steps leaves databases that open whole (old or restored) or refuse to open
// until the next restore finishes the work.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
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

// The folders beside the databases in `dir` that hold what a restore replaced.
std::vector<std::string> KeptFolders(const std::string& dir) {
  std::vector<std::string> kept;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("velmora-replaced-", 0) == 0) kept.push_back(name);
  }
  std::sort(kept.begin(), kept.end());
  return kept;
}

// The databases' files in `dir` by name, with their digests.
std::map<std::string, std::string> DatabaseFilesIn(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& [name, digest] : Snapshot(dir))
    if (name.rfind("Patient.", 0) == 0 || name.rfind("Pharm.", 0) == 0) files[name] = digest;
  return files;
}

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

  const auto replaced = DatabaseFilesIn(work);
  run = RunTool(work, {"restore", "--yes", bk});
  EXPECT_EQ(run.code, 0) << run.err;
  ASSERT_EQ(KeptFolders(work).size(), 1u);
  const std::string kept = KeptFolders(work)[0];
  EXPECT_EQ(run.out, "restored from " + bk + ": 200 calls, 20 pharmacies, checked clean; the databases it replaced "
                     "are kept in " + kept + "\n");
  EXPECT_EQ(Read(work), before);
  EXPECT_EQ(RunTool(work, {"check", "all"}).code, 0);
  EXPECT_EQ(KindOf(work + "/" + kRestoreFolder), PathKind::kMissing);
  EXPECT_EQ(KindOf(work + "/Patient.SAV"), PathKind::kMissing);
  // Nothing it replaced is gone: every file, the save file too, as it was.
  EXPECT_EQ(Snapshot(work + "/" + kept), replaced);

  // Into a folder where no database is yet.
  const std::string fresh = Path("fresh");
  ASSERT_EQ(mkdir(fresh.c_str(), 0700), 0);
  run = RunTool(fresh, {"restore", "--yes", bk});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "restored from " + bk + ": 200 calls, 20 pharmacies, checked clean\n");  // nothing replaced
  EXPECT_EQ(Read(fresh), before);
  EXPECT_TRUE(KeptFolders(fresh).empty());
}

// A pharmacy added after the backup was made, then a restore as a new user would run it:
// it is told what goes, is asked, and the replaced pharmacy stays at hand.
TEST_F(BackupTest, ARestoreOnATerminalShowsWhatItReplacesAndAsks) {
  records::PatientRecord call{};
  call.LastName.Set("Adams");
  call.CallDate.Set("12/30/25");
  records::PatientRecord later = call;
  later.LastName.Set("Baker");
  later.CallDate.Set("01/02/26");
  records::PharmacyRecord pharmacy{};
  pharmacy.Name.Set("Corner Drug");
  const std::string work = Path("work");
  ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
  MakeDatabases(work, {later, call}, {pharmacy});
  const std::string bk = Path("bk");
  ASSERT_EQ(RunTool(work, {"backup", bk}).code, 0);
  const Contents backed_up = Read(work);
  records::PharmacyRecord added = pharmacy;
  added.Name.Set("Added Later");
  {
    ASSERT_EQ(chdir(work.c_str()), 0);
    StoreSession session;
    ASSERT_TRUE(records::OpenPharmacyFiles().opened);
    ASSERT_TRUE(records::AddPharmacy(added));
    ASSERT_TRUE(records::ClosePharmacyFiles());
    ASSERT_EQ(chdir(home_.c_str()), 0);
  }
  const Contents now = Read(work);
  const auto before = Snapshot(work);

  // No terminal and no --yes: refused before anything is touched.
  ToolRun run = RunTool(work, {"restore", bk});
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.err, "velmora-db: restore replaces both working databases: run it on a terminal to see what it "
                     "replaces and to be asked, or give --yes (velmora-db restore --yes " + bk +
                     "); nothing was changed\n");
  EXPECT_EQ(Snapshot(work), before);

  const auto on_terminal = [&](const std::string& answer) {
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
      if (chdir(work.c_str()) != 0) _exit(126);
      execl(VELMORA_DB_PATH, "velmora-db", "restore", bk.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    std::string screen;
    char buffer[4096];
    bool answered = false;
    for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0;) {
      screen.append(buffer, static_cast<size_t>(got));
      if (!answered && screen.find("[y/N] ") != std::string::npos) {
        answered = true;
        const std::string line = answer + "\n";
        EXPECT_EQ(write(terminal, line.data(), line.size()), static_cast<ssize_t>(line.size()));
      }
    }
    close(terminal);
    int status = 0;
    waitpid(pid, &status, 0);
    return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, screen);
  };
  auto [code, screen] = on_terminal("n");
  EXPECT_EQ(code, 2) << screen;
  const std::string kept = "velmora-replaced-";
  EXPECT_NE(screen.find("velmora-db restore puts the backup in " + bk + " in place of the working databases:\r\n"
                        "  the patient database (Patient) now holds 2 calls, the newest call of 01/02/26;\r\n"
                        "    the backup's holds 2 calls, the newest call of 01/02/26\r\n"
                        "  the pharmacy directory (Pharm) now holds 2 pharmacies;\r\n"
                        "    the backup's holds 1 pharmacy\r\n"
                        "The databases it replaces are kept in " + kept),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("velmora-db: not restored; nothing was changed"), std::string::npos) << screen;
  EXPECT_EQ(Snapshot(work), before);

  std::tie(code, screen) = on_terminal("y");
  EXPECT_EQ(code, 0) << screen;
  EXPECT_EQ(Read(work), backed_up);
  ASSERT_EQ(KeptFolders(work).size(), 1u);
  EXPECT_NE(screen.find("; the databases it replaced are kept in " + KeptFolders(work)[0]), std::string::npos) << screen;
  EXPECT_EQ(Read(work + "/" + KeptFolders(work)[0]), now);  // the pharmacy added later is there
}

// The name velmora-restore belongs to restore's work: no backup goes there, and a folder
// of that name that restore did not make is never emptied.
TEST_F(BackupTest, TheRestoresOwnFolderIsNeitherABackupNorEmptiedWhenSomeoneElsesIsThere) {
  const std::string work = Databases("work", 3, 1, 21);
  const std::string bk = Path("bk");
  ASSERT_EQ(RunTool(work, {"backup", bk}).code, 0);
  const auto before = Snapshot(work);
  for (const std::string& name : {std::string(kRestoreFolder), std::string("./") + kRestoreFolder + "/",
                                   work + "/" + kRestoreFolder, "../work/" + std::string(kRestoreFolder)}) {
    const ToolRun run = RunTool(work, {"backup", name});
    EXPECT_EQ(run.code, 2) << name;
    EXPECT_NE(run.err.find("is the folder restore does its work in (and empties): give the backup another folder"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(Snapshot(work), before) << name;
  }
  // A backup made there by an older velmora-db, and a folder of one's own.
  std::filesystem::copy(bk, work + "/" + kRestoreFolder);
  ToolRun run = RunTool(work, {"restore", "--yes", kRestoreFolder});
  EXPECT_EQ(run.code, 2);
  EXPECT_NE(run.err.find("velmora-restore is the folder restore does its work in, so it cannot restore from it"),
            std::string::npos)
      << run.err;
  run = RunTool(work, {"restore", "--yes", bk});
  EXPECT_EQ(run.code, 2);
  EXPECT_NE(run.err.find("velmora-restore is in the way: restore does its work in a folder of that name, and this one "
                         "holds velmora-restore/"),
            std::string::npos)
      << run.err;
  std::filesystem::remove_all(work + "/" + kRestoreFolder);
  ASSERT_EQ(mkdir((work + "/" + kRestoreFolder).c_str(), 0700), 0);
  WriteWholeFile(work + "/" + kRestoreFolder + "/my-notes.txt", "notes");
  const auto with_notes = Snapshot(work);
  run = RunTool(work, {"restore", "--yes", bk});
  EXPECT_EQ(run.code, 2);
  EXPECT_NE(run.err.find("holds velmora-restore/my-notes.txt, which no restore made; move the folder elsewhere"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(Snapshot(work), with_notes);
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
  const ToolRun run = RunTool(work, {"restore", "--yes", bk});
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
    store::OpenFileSet(fs, "Pharm", {.save_mode = true});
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
    const ToolRun run = RunTool(work, {"restore", "--yes", altered});
    EXPECT_EQ(run.code, 1) << c.name << ": " << run.out << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find("nothing was changed\n"), std::string::npos) << c.name << ": " << run.err;
    EXPECT_EQ(Snapshot(work), before) << c.name;
    // What is wrong is the backup's: named under its folder, with no repair of the
    // working databases, which are sound.
    EXPECT_EQ((run.out + run.err).find("repair it with"), std::string::npos) << c.name << ": " << run.out;
    if (run.err.find(" does not check clean") != std::string::npos) {
      EXPECT_EQ(run.out.find(altered + "/Patient: "), 0u) << run.out;
      EXPECT_NE(run.err.find("(the working databases are not touched): restore from another backup"),
                std::string::npos)
          << run.err;
    }
  }
}

int kill_at_step = 0;
int steps_taken = 0;
void KillAtStep(const char*) {
  if (++steps_taken == kill_at_step) raise(SIGKILL);
}
const char* kill_at_named_step = "";
void KillAtNamedStep(const char* step) {
  if (std::strcmp(step, kill_at_named_step) == 0) raise(SIGKILL);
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
      _exit(RunRestore(bk, false, true));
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
    const ToolRun again = RunTool(work, {"restore", "--yes", bk});
    EXPECT_EQ(again.code, 0) << "step " << step << ": " << again.out << again.err;
    EXPECT_EQ(Read(work), restored) << "step " << step;
    EXPECT_EQ(RunTool(work, {"check", "all"}).code, 0) << "step " << step;
    EXPECT_EQ(KindOf(work + "/" + kRestoreFolder), PathKind::kMissing) << "step " << step;
    // What it replaced is kept, whole, wherever the first run was stopped (a run stopped
    // after its last step was done, and the second one restored again over it).
    const std::vector<std::string> kept = KeptFolders(work);
    ASSERT_FALSE(kept.empty()) << "step " << step;
    EXPECT_EQ(Read(work + "/" + kept[0]), old) << "step " << step;
    EXPECT_NE(again.out.find("; the databases it replaced are kept in " + kept.back() + "\n"), std::string::npos)
        << "step " << step << ": " << again.out;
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
      execl(VELMORA_DB_PATH, "velmora-db", "restore", "--yes", bk.c_str(), static_cast<char*>(nullptr));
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
    const ToolRun again = RunTool(work, {"restore", "--yes", bk});
    EXPECT_EQ(again.code, 0) << "round " << round << ": " << again.out << again.err;
    EXPECT_EQ(Read(work), restored) << "round " << round;
  }
}

// The restore's state holds the backup's folder whatever its name (here a line feed, a
// quote and an escape sequence), and a state written before the replaced databases'
// folder was named in it is finished too. The messages show the name as the shell
// takes it back, with nothing in it that a terminal would act on.
TEST_F(BackupTest, AnInterruptedRestoreIsFinishedWhateverTheBackupFolderIsCalled) {
  const std::string original = Databases("original", 4, 2, 22);
  const Contents old = Read(original);
  const std::string source = Databases("source", 6, 3, 23);
  const Contents restored = Read(source);
  const std::string bk = Path("back\nup 'x'\x1b[2J");
  ASSERT_EQ(RunTool(source, {"backup", bk}).code, 0);
  const std::string shown = "$'" + Path("back\\nup \\'x\\'\\x1B[2J") + "'";
  WriteWholeFile(Path("show.sh"), "printf %s " + shown);
  FILE* shell = popen(("bash " + Path("show.sh")).c_str(), "r");
  ASSERT_NE(shell, nullptr);
  char buffer[4096];
  const size_t got = fread(buffer, 1, sizeof buffer, shell);
  pclose(shell);
  EXPECT_EQ(std::string(buffer, got), bk);
  const std::string work = Path("work");
  for (const bool old_state : {false, true}) {
    SCOPED_TRACE(old_state ? "state of the old form" : "state");
    std::filesystem::remove_all(work);
    std::filesystem::copy(original, work);
    const pid_t pid = ForkIn(work, [&] {
      kill_at_named_step = "restore committed";
      SetStepHook(&KillAtNamedStep);
      _exit(RunRestore(bk, false, true));
    });
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    if (old_state) WriteWholeFile(work + "/" + kRestoreFolder + "/state", "swap\n" + bk + "\n");
    const ToolRun check = RunTool(work, {"check", "all"});
    EXPECT_EQ(check.code, 2);
    EXPECT_EQ(check.err, "velmora-db: a restore from " + shown + " was interrupted; run velmora-db restore " + shown +
                             " to finish it\n");
    // Finishing needs no --yes: the restore was decided before it was stopped.
    const ToolRun again = RunTool(work, {"restore", bk});
    EXPECT_EQ(again.code, 0) << again.out << again.err;
    EXPECT_EQ(again.out.find("finishing the restore from " + shown + " that was interrupted\n"), 0u) << again.out;
    for (char c : again.out + check.err) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << int(c);
    EXPECT_EQ(Read(work), restored);
    ASSERT_EQ(KeptFolders(work).size(), 1u);
    EXPECT_EQ(Read(work + "/" + KeptFolders(work)[0]), old);
  }
}

}  // namespace
}  // namespace velmora::db
