// velmora-db: the record store's command-line tool, and the commands with which the
// person who looks after the practice's data checks, exports, imports, rebuilds, backs
// up and restores the two databases without the screens.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "store/filesets.h"
#include "tools/velmora-db/backup.h"
#include "tools/velmora-db/commands.h"
#include "tools/velmora-db/examine.h"
#include "tools/velmora-db/exec.h"
#include "tools/velmora-db/text_codec.h"

#ifndef VELMORA_VERSION
// Stands in when the build defines no version. It has to stay a string literal, because --version
// joins it to the literals on either side at compile time.
#define VELMORA_VERSION "0"
#endif

namespace velmora::db {
namespace {

// Goes to standard output with status 0 when help is asked for, and to standard error with status
// 2 when no command is given. The command names in it are plain text, not drawn from kCommands, so
// a command added to or renamed in that table has to be changed here by hand too.
constexpr const char* kUsage =
    "usage: velmora-db [-C DIR] COMMAND ...\n"
    "       velmora-db --help | --version\n"
    "\n"
    "The practice's databases (Patient and Pharm in the current directory, or in DIR;\n"
    "without -C, in $VELMORA_DIR when that is set, as for velmora):\n"
    "  check patients|pharmacies|all        check the databases; changes nothing\n"
    "  export [--spreadsheet-safe] patients|pharmacies [FILE]\n"
    "                                       write the records as CSV; changes no database\n"
    "  import [--spreadsheet-safe] patients|pharmacies FILE\n"
    "                                       add the rows of a CSV file to a database\n"
    "  recover patients|pharmacies|all      undo a change that was interrupted, from its journal\n"
    "  rebuild patients|pharmacies          rebuild a database from its data file\n"
    "  backup DIR                           copy both databases into a new folder; changes no database\n"
    "  restore [--yes] DIR                  put a backup's databases in place of the working ones\n"
    "\n"
    "The record store's own commands, on a file set NAME:\n"
    "  exec                                 store operations from standard input, one a line\n"
    "  check NAME                           check file set NAME (read-only)\n"
    "  dump NAME                            list file set NAME's headers, pages and free chains (read-only)\n"
    "\n"
    "Every command answers --help. The commands on the databases refuse while Velmora or\n"
    "another velmora-db has a database open, and change nothing then. Ctrl-C (or SIGTERM,\n"
    "SIGHUP) stops an import after the row it is adding, and says how far it got.\n";

// Shared by the command table and by Run, so that the spelling TakeOptions accepts is the one Run
// later looks for.
constexpr const char* kSpreadsheetSafe = "--spreadsheet-safe";
constexpr const char* kYes = "--yes";

// One row of the command table: the word that selects the command, the full text its --help
// prints, and the options it accepts. Run takes the name from here as well to choose the branch to
// execute.
struct Command {
  const char* name;
  const char* help;
  // Places not filled stay null, which lets a row end after its help text when the command takes
  // no options. Whoever walks the array must test for null before comparing. A command with a
  // third option needs a larger array.
  const char* options[2] = {};
};

// The order of the rows does not affect the lookup, since the names differ. Each row also needs
// its own branch in Run: a name that no branch there recognises falls through to the last
// statement, which is restore. The options given here are the whole list TakeOptions accepts for a
// command, so "--yes" passes for restore and is refused for export.
constexpr Command kCommands[] = {
    {"check",
     "usage: velmora-db check patients|pharmacies|all\n"
     "       velmora-db check NAME\n"
     "\n"
     "Checks a database: its files (headers, free chains, every index tree, the journal)\n"
     "and its records against its indexes (every record in use has exactly its keys in\n"
     "each index, and no index entry points to a free or missing slot). Prints one line\n"
     "per problem and a summary line for each database. A database whose last change\n"
     "was interrupted (a kill, a power cut) is sent to velmora-db recover. A half-written\n"
     "export (.velmora-export-XXXXXX) that a killed export left here is named on\n"
     "standard error.\n"
     "With NAME, checks the record store's file set NAME (NAME.DAT, NAME.IX) alone.\n"
     "\n"
     "Changes nothing: the databases are opened read-only.\n"
     "Exit status: 0 clean, 1 damaged, 2 cannot be opened (for all: the worse of the two).\n"},
    {"export",
     "usage: velmora-db export [--spreadsheet-safe] patients|pharmacies [FILE]\n"
     "\n"
     "Writes every record of a database as CSV (RFC 4180, UTF-8, CR LF line ends), one\n"
     "row per record in name order, after a header row of the field names. A field is\n"
     "written as stored; a field of several lines is one quoted field, its lines joined\n"
     "by line feeds; CallTime is hh:mm:ss. A record that would not come back as stored\n"
     "through import (a control code in its text, say) is named on standard error.\n"
     "Without FILE, or with FILE -, the CSV goes to standard output.\n"
     "\n"
     "A field that begins with =, +, - or @ is a formula to a spreadsheet, which runs it\n"
     "when the file is opened: export counts the rows that have one and names the first\n"
     "on standard error. With --spreadsheet-safe such a field is written after a single\n"
     "quote ('=1+2 for =1+2), and a field that begins with a quote gets one more; import\n"
     "--spreadsheet-safe drops that quote again and gives back every field as it was.\n"
     "\n"
     "Changes no database. Makes FILE (readable by its owner only), and only when no\n"
     "file of that name exists; a failed or interrupted export (Ctrl-C, SIGTERM, SIGHUP)\n"
     "leaves no FILE and no temporary file behind. A temporary .velmora-export-XXXXXX\n"
     "left by an export that was killed is removed by the next export into its folder\n"
     "(and named by check).\n"
     "Exit status: 0 exported, 1 exported with records named on standard error,\n"
     "2 nothing exported.\n",
     {kSpreadsheetSafe}},
    {"import",
     "usage: velmora-db import [--spreadsheet-safe] patients|pharmacies FILE\n"
     "\n"
     "Adds each row of the CSV file FILE to the database, in the file's order, as Velmora\n"
     "adds a record (the database is made when there is none yet). The first row names\n"
     "the columns, in any order; they are the field names that export writes. CallTime\n"
     "may be hh:mm:ss or hh:mm, CallDate empty or mm/dd/yy. A row that cannot be stored\n"
     "as it is (a field too long, too many lines, a line break in a one-line field, a\n"
     "character CP437 lacks, a control code, also as its screen glyph such as \xE2\x86\x90, a\n"
     "bad date or time, a wrong number of fields) is reported with its line number and\n"
     "skipped; nothing is cut to fit and no row is half added. A file whose header names\n"
     "an unknown column, or whose quotes do not close, is refused before anything is\n"
     "added.\n"
     "With --spreadsheet-safe, FILE is read as export --spreadsheet-safe writes it: one\n"
     "leading single quote is dropped from every field that has one (without the option\n"
     "such quotes would be stored). FILE is read twice, so it cannot be standard input.\n"
     "Ctrl-C (or SIGTERM, SIGHUP) stops the import after the row being added, leaves the\n"
     "database closed and clean, and names the line of FILE that ends the last row added,\n"
     "so that the lines after it can be imported next.\n"
     "\n"
     "Changes the database: adds records to it (and makes it when it does not exist).\n"
     "Exit status: 0 every row added (or no row there), 1 rows skipped or the import\n"
     "stopped, 2 nothing added, 128 + N stopped by signal N (130 for Ctrl-C).\n",
     {kSpreadsheetSafe}},
    {"rebuild",
     "usage: velmora-db rebuild patients|pharmacies\n"
     "\n"
     "Rebuilds a database from its data file: the data file is set aside as NAME.SAV,\n"
     "a new database is made as NAME-new.DAT and NAME-new.IX, every record is copied into\n"
     "it and every index is built anew; then the new files take the database's names and\n"
     "the database is checked. A slot of zeros only is no record; slots past the old\n"
     "header's count are examined and counted. Records whose keys would duplicate others\n"
     "in an index that allows no duplicates are dropped and listed in NAME.MSG.\n"
     "While NAME.SAV is there without NAME.DAT the rebuild is unfinished: every other\n"
     "command and Velmora refuse the database until the rebuild is run again. A NAME.DAT\n"
     "found beside NAME.SAV is kept, with its index and journal, in NAME-kept-N/.\n"
     "\n"
     "Changes the database: its files are written anew (NAME.DAT, NAME.IX; NAME.DIA is\n"
     "erased), with the owner, group and mode of those they replace; NAME.SAV is removed\n"
     "once the new files are in place; NAME.MSG is written when records were dropped.\n"
     "Exit status: 0 rebuilt and clean, 1 failed or not clean afterwards, 2 not started.\n"},
    {"backup",
     "usage: velmora-db backup DIR\n"
     "\n"
     "Copies both databases into DIR (a new folder, or an empty one) while holding them\n"
     "locked, checks the copy as check does, and writes SHA256SUMS, which\n"
     "`sha256sum -c SHA256SUMS` run in DIR verifies. A copy that does not check clean is\n"
     "reported as failed and removed.\n"
     "\n"
     "Changes no database. Makes DIR and writes the copies and SHA256SUMS into it.\n"
     "Exit status: 0 backup made, 1 the backup failed (nothing kept), 2 not started.\n"},
    {"restore",
     "usage: velmora-db restore [--yes] DIR\n"
     "\n"
     "Puts the databases of the backup in DIR in place of the working ones. It first\n"
     "copies the backup into the folder velmora-restore beside the databases, verifies\n"
     "every file against SHA256SUMS and checks the copy; a backup that was altered or does\n"
     "not check clean is refused and nothing is changed. On a terminal it then shows what\n"
     "the working databases and the backup hold (calls and pharmacies, the newest call)\n"
     "and asks before it replaces anything; --yes replaces without asking (for scripts),\n"
     "and without a terminal --yes is needed. The working files are kept in\n"
     "velmora-restore/replaced until the restored databases have checked clean, then in\n"
     "a folder of their own beside them, velmora-replaced-DATE-TIME, which the restore\n"
     "names: nothing it replaces is deleted. A restore that is stopped (a crash, a power\n"
     "cut) leaves the databases either as they were, or restored, or refusing to open\n"
     "until velmora-db restore is run again, which finishes it without asking.\n"
     "\n"
     "Changes both databases: all their files are replaced by the backup's; makes\n"
     "velmora-replaced-DATE-TIME with the files it replaced.\n"
     "Exit status: 0 restored and clean, 1 refused or failed, 2 not started (or not\n"
     "confirmed).\n",
     {kYes}},
    {"recover",
     "usage: velmora-db recover patients|pharmacies|all\n"
     "\n"
     "Finishes what a change to a database left when it was stopped in the middle (Velmora\n"
     "or an import killed, a power cut): the journal (NAME.DIA) holds what the change was\n"
     "about to overwrite, and recover opens the database as Velmora does, which puts it\n"
     "back, undoing that one change. Then it checks the database as check does. check,\n"
     "export and backup refuse a database in that state and name this command. A journal\n"
     "the disk lost cannot be put back: recover then says so, and velmora-db rebuild\n"
     "makes the database anew from its data file.\n"
     "\n"
     "Changes the database: the interrupted change is undone and the journal emptied;\n"
     "a database whose journal is clean is only checked.\n"
     "Exit status: 0 clean afterwards, 1 could not be recovered or not clean, 2 not\n"
     "there or in use.\n"},
    {"exec",
     "usage: velmora-db exec\n"
     "\n"
     "Reads record-store operations from standard input, one a line, and answers each\n"
     "with one line: ok ..., err CODE, or bad N: reason. For the store's developers.\n"
     "\n"
     "Changes whatever the operations change.\n"},
    {"dump",
     "usage: velmora-db dump NAME\n"
     "\n"
     "Lists the headers, free chains and every index page of file set NAME.\n"
     "\n"
     "Changes nothing: the file set is opened read-only.\n"},
};

// Gives a pointer into the static table, valid for as long as the program runs, or null for an
// unknown word. The match is exact: case counts and abbreviations are not accepted.
const Command* FindCommand(std::string_view name) {
  for (const Command& c : kCommands) {
    // The string_view on the left makes this compare the characters; two bare char pointers would
    // compare addresses.
    if (name == c.name) return &c;
  }
  return nullptr;
}

// A command line the tool cannot take: one line that says what is wrong and where the
// help is, never the whole help, so that the problem is what the user reads.
int WrongCommandLine(const std::string& problem) {
  std::cerr << "velmora-db: " << problem << "; velmora-db --help lists the commands\n";
  // The same status the help texts give for a command that was not started; no command has run at
  // this point.
  return 2;
}

// The counterpart of WrongCommandLine once the command is known: it points to that command's own
// help instead of the list. It returns the exit status, so a caller can report and leave in one
// statement. For example, dump without a name prints "velmora-db dump: takes one file set name;
// velmora-db dump --help says what it takes" and ends with 2.
int CommandUsage(const Command& command, const std::string& problem) {
  std::cerr << "velmora-db " << command.name << ": " << problem << "; velmora-db " << command.name
            << " --help says what it takes\n";
  return 2;
}

// Turns the user's word into a database. On null the message is already printed and `code` holds
// the exit status; on success `code` is left alone, so callers have to decide by the pointer and
// read `code` only when it is null.
const DatabaseInfo* DatabaseArgument(const Command& command, const std::string& word, int& code) {
  const DatabaseInfo* db = FindDatabase(word);
  if (db == nullptr) code = CommandUsage(command, Quoted(word) + " is neither patients nor pharmacies");
  return db;
}

// A file argument of "-": standard input or output, as for most tools.
constexpr const char* kStandardStream = "-";

// The options a command takes, taken out of its words; false with `problem` for one it
// does not take.
bool TakeOptions(const Command& command, std::vector<std::string>& args, std::vector<std::string>& options,
                 std::string& problem) {
  // Collects the operands in their given order, so that after the options are gone args[0] and
  // args[1] mean the same wherever the options stood: "patients --spreadsheet-safe out.csv" leaves
  // "patients" and "out.csv".
  std::vector<std::string> rest;
  for (const std::string& arg : args) {
    // Two leading dashes make an option. A lone "-" stays an operand, which export and import need
    // for the standard stream, and so does a word such as "-x". A bare "--" does not end the
    // options: it goes on to the test below and is refused as unknown. A file whose name begins
    // with two dashes can be given as ./--name.
    if (arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
      rest.push_back(arg);
      continue;
    }
    bool known = false;
    // The null test has to come first, because comparing a std::string with a null pointer is
    // undefined.
    for (const char* option : command.options) known = known || (option != nullptr && arg == option);
    if (!known) {
      problem = "it takes no option " + Quoted(arg);
      return false;
    }
    // An option given twice is stored twice, which does no harm: Run only asks whether it is
    // present.
    options.push_back(arg);
  }
  // `args` is replaced only when all the words were accepted. After a refusal it still holds the
  // options, so the caller must not go on with it.
  args = rest;
  return true;
}

// Takes its own copy of the words because TakeOptions strips the options from it. Each branch
// checks the number of words before it indexes them, then the database name, and passes on the
// command's result as the exit status. Wrong usage is thus refused before the command's own
// function is called.
int Run(const Command& command, std::vector<std::string> args) {
  const std::string name = command.name;
  std::vector<std::string> options;
  std::string problem;
  if (!TakeOptions(command, args, options, problem)) return CommandUsage(command, problem);
  const auto given = [&](const char* option) {
    for (const std::string& o : options)
      if (o == option) return true;
    return false;
  };
  // Both bounds are included, and options no longer count: export's count(1, 2) accepts a database
  // with or without a file.
  const auto count = [&](size_t low, size_t high) { return args.size() >= low && args.size() <= high; };
  // Set by DatabaseArgument when it returns null, and read only in that case.
  int code = 0;
  if (name == "exec") {
    // The operations come from standard input, so a word here, perhaps meant as a file name, is
    // refused rather than silently ignored.
    if (!args.empty()) return CommandUsage(command, "takes no arguments");
    return RunExec(std::cin, std::cout);
  }
  if (name == "dump") {
    if (!count(1, 1)) return CommandUsage(command, "takes one file set name");
    return RunDump(args[0].c_str());
  }
  if (name == "check") {
    if (!count(1, 1)) return CommandUsage(command, "takes patients, pharmacies, all or a file set name");
    // The words for databases take precedence over file set names. Any other word is taken as a
    // file set, so a misspelt database name is not refused here but handed to RunCheck as a name.
    if (args[0] == "all" || FindDatabase(args[0]) != nullptr) return RunDatabaseCheck(args[0]);
    return RunCheck(args[0].c_str());
  }
  if (name == "export") {
    if (!count(1, 2)) return CommandUsage(command, "takes patients or pharmacies and an optional file");
    const DatabaseInfo* db = DatabaseArgument(command, args[0], code);
    // This runs before `db` is tested, so it must hold for any accepted word count: the size is
    // tested first, and args[1] is read only when there are two words.
    const bool to_standard_output = args.size() == 1 || args[1] == kStandardStream;
    return db == nullptr ? code : RunExport(*db, to_standard_output ? "" : args[1], given(kSpreadsheetSafe));
  }
  if (name == "import") {
    if (!count(2, 2)) return CommandUsage(command, "takes patients or pharmacies and a file");
    // Looked at before the database name, so with both wrong the user is told about the file.
    if (args[1] == kStandardStream)
      return CommandUsage(command, "reads its file twice (the whole file is checked before a row is added), so "
                                   "it cannot read standard input (-): save it to a file and import that");
    const DatabaseInfo* db = DatabaseArgument(command, args[0], code);
    return db == nullptr ? code : RunImport(*db, args[1], given(kSpreadsheetSafe));
  }
  if (name == "rebuild") {
    if (!count(1, 1)) return CommandUsage(command, "takes patients or pharmacies");
    const DatabaseInfo* db = DatabaseArgument(command, args[0], code);
    return db == nullptr ? code : RunRebuild(*db);
  }
  if (name == "recover") {
    // FindDatabase serves only as a test here. The word itself is passed on, because "all" stands
    // for no single DatabaseInfo.
    if (!count(1, 1) || (args[0] != "all" && FindDatabase(args[0]) == nullptr))
      return CommandUsage(command, "takes patients, pharmacies or all");
    return RunRecover(args[0]);
  }
  // Of the names in kCommands, only backup and restore get this far; the others have returned
  // above. The branch of a new command belongs before this line.
  if (!count(1, 1)) return CommandUsage(command, "takes one folder");
  // An empty word still counts as one argument, as when a script passes a quoted variable that is
  // not set, so the count above lets it through.
  if (args[0].empty()) return CommandUsage(command, "the folder name is empty");
  if (name == "backup") return RunBackup(args[0], ShowProgress());
  // Reached for restore by elimination, not by a test of the name.
  return RunRestore(args[0], ShowProgress(), given(kYes));
}

}  // namespace
}  // namespace velmora::db

// Settles the command line from left to right: leading -C options, then the requests for help and
// version, then the command and its arguments. The folder is entered last, just before Run, so
// that help and the version are printed even when -C or VELMORA_DIR names a folder that does not
// exist.
int main(int argc, char** argv) {
  using namespace velmora::db;
  // Every command starts the store as Velmora does, on the expanded memory the
  // environment names.
  UseExpandedMemory(velmora::store::ExpandedMemoryNamed(std::getenv("VELMORA_EMS")));
  // The program's own name is left out, so words[0] is the first argument.
  std::vector<std::string> words(argv + 1, argv + argc);
  size_t at = 0;
  std::string directory;
  const char* given_by = "-C";
  // -C counts only before the command; after it, the word is an ordinary argument. When it is
  // repeated the last one wins and the folders are not joined: "-C a -C b" leads to b, not to a/b.
  while (at < words.size() && words[at] == "-C") {
    // The size test guards the read of the next word. Refusing an empty folder also keeps an empty
    // `directory` meaning that no -C was given, which the test of VELMORA_DIR below relies on.
    if (at + 1 >= words.size() || words[at + 1].empty()) return WrongCommandLine("-C needs the folder of the databases");
    directory = words[at + 1];
    at += 2;
  }
  // The same setting as velmora's, so that both work on the same databases.
  if (const char* setting = std::getenv("VELMORA_DIR"); directory.empty() && setting != nullptr && *setting != '\0') {
    // -C wins over the variable, and a variable that is set but empty counts as not set.
    directory = setting;
    // Lets the message of a failed chdir name the setting the user has to correct.
    given_by = "VELMORA_DIR";
  }
  // Also true when the line holds nothing but -C and its folder. The checks below may read
  // words[at] because of this return.
  if (at >= words.size()) {
    std::cerr << "velmora-db: no command given\n\n" << kUsage;
    return 2;
  }
  if (words[at] == "--version") {
    std::cout << "velmora-db " VELMORA_VERSION "\n";
    return 0;
  }
  if (words[at] == "--help" || words[at] == "-h" || words[at] == "help") {
    // "help export" and "--help export" print export's help. A missing or unknown word after it
    // gets the general usage, still with status 0.
    const Command* command = at + 1 < words.size() ? FindCommand(words[at + 1]) : nullptr;
    std::cout << (command != nullptr ? command->help : kUsage);
    return 0;
  }
  const Command* command = FindCommand(words[at]);
  if (command == nullptr) {
    // Only chooses the wording. A lone "-" is too short to be called an option and is reported as
    // an unknown command.
    const bool option = words[at].size() > 1 && words[at][0] == '-';
    return WrongCommandLine(std::string(option ? "unknown option " : "unknown command ") + Quoted(words[at]));
  }
  // The cast gives the iterator the signed offset it expects. When the command is the last word,
  // the start equals end() and the list is empty.
  const std::vector<std::string> args(words.begin() + static_cast<long>(at) + 1, words.end());
  for (const std::string& arg : args) {
    // A request for help wins wherever it stands among the arguments, even beside wrong ones, and
    // the command does not run. An operand really named -h therefore has to be written ./-h.
    if (arg == "--help" || arg == "-h") {
      std::cout << command->help;
      return 0;
    }
  }
  // Changing the folder once here lets the commands find the databases in the current directory.
  // Relative names among the arguments are then seen from there too: "-C /data export patients
  // out.csv" names out.csv in /data, not in the folder the user called from.
  if (!directory.empty() && chdir(directory.c_str()) != 0) {
    std::cerr << "velmora-db: cannot change into " << directory << " (" << given_by << "): " << std::strerror(errno)
              << '\n';
    return 2;
  }
  return Run(*command, args);
}
