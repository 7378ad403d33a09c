/*
 * Pins down how status codes are turned into text, error class and damage flag, and how the
 * engine-wide numbers and the Status value mirror each other. The first test samples the classes,
 * including codes that have a class but no text; the second goes through the table row by row; the
 * third covers the lookup that also takes a DOS error. The last one writes a status and reads it
 * back in both forms. StoreError and its companions are globals shared by the whole test process,
 * so the tests that set them end by clearing them.
 */
#include "store/status.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/dos_errors.h"

namespace velmora::store {
namespace {

TEST(StatusTable, EveryCodeHasAMeaningAndAClass) {
  struct Case {
    int code;
    int16_t error_class;
  };
  // 10009 and 10299 are not in StatusCode, yet a class is expected of them: 10009 falls in with
  // the rolled-back codes (3) and 10299 with the not-found ones (1). A class therefore must not
  // depend on the code having an entry in the table.
  for (const Case c : {Case{0, 0}, Case{9900, 1}, Case{9903, 1}, Case{10200, 1}, Case{10299, 1}, Case{10410, 1},
                       Case{10110, 2}, Case{10397, 2}, Case{10001, 3}, Case{10004, 3}, Case{10009, 3},
                       Case{9901, 4}, Case{10000, 4}, Case{10010, 4}, Case{10170, 4}, Case{10175, 4},
                       Case{10445, 4}, Case{9512, 4}}) {
    EXPECT_EQ(ErrorClassOf(c.code), c.error_class) << c.code;
    // The two codes without an entry are left out here, because "unknown status" is the right text
    // for them.
    if (c.code != 10009 && c.code != 10299) {
      EXPECT_STRNE(StatusMeaning(c.code), "unknown status") << c.code;
    }
  }
  // StoreErrorClass takes no argument and answers from StoreError, so setting that number alone is
  // enough: 10250, the end of an index, gives class 1.
  StoreError = 10250;
  EXPECT_EQ(StoreErrorClass(), 1);
  // Without this the next test in the process would start with 10250 still in StoreError.
  ClearStoreStatus();
}

// Every code of the table: the meaning a report shows, its class, and whether it says
// that the files are damaged (the statuses velmora-db sends to a rebuild).
TEST(StatusTable, EachCodeHasItsMeaningClassAndDamage) {
  // Class and damage are separate columns because neither gives the other: each row marked as
  // damage has class 4, but 10000 and 10075 have class 4 with the files intact.
  struct Case {
    int code;
    const char* meaning;
    int16_t error_class;
    bool damage;
  };
  // The loop sees only these rows, so a new status code needs a row here, and a reworded meaning
  // must be changed here too. Some texts serve two codes, such as 10130 and 10135, so the text
  // alone does not identify the status.
  const Case cases[] = {
      {9900, "path not found, or not the same drive", 1, false},
      {9901, "too many open files", 4, false},
      {9903, "file or path not found", 1, false},
      {9904, "invalid handle", 4, false},
      {9908, "invalid access mode", 4, false},
      {10000, "fewer than 8 buffer pages could be allocated", 4, false},
      {10001, "AddRecord failed; the journal replay restored the file set", 3, false},
      {10002, "DeleteRecord failed; restored", 3, false},
      {10003, "AddKey failed; restored", 3, false},
      {10004, "DeleteKey failed; restored", 3, false},
      {10005, "PutRecord failed; the record is as it was", 3, false},
      {10006, "a change of several steps failed; the file set is as it was before it", 3, false},
      {10010, "index file cannot be opened, or the data file was not closed cleanly", 4, true},
      {10020, "record length below 21", 4, false},
      {10030, "no memory for the index descriptions", 4, false},
      {10050, "more than 100 keys", 4, false},
      {10055, "a key length outside 1..30", 4, false},
      {10060, "the data header names more than 100 keys", 4, true},
      {10070, "fewer bytes read than asked (beyond the end of a file)", 4, true},
      {10075, "fewer bytes written than asked (disk full)", 4, false},
      {10080, "the file set is not open", 4, false},
      {10090, "no memory for the control block", 4, false},
      {10100, "no memory for the control block or the open-list node", 4, false},
      {10110, "drive not ready", 2, false},
      {10120, "an index's key length (from its page size) is outside 1..30", 4, true},
      {10121, "an index's page size is not 62 x K + 564", 4, true},
      {10125, "key longer than the index's key length", 4, false},
      {10130, "record number 0", 4, false},
      {10135, "record number 0", 4, false},
      {10136, "record number beyond the end of the file", 4, false},
      {10137, "the record is deleted (its slot is free)", 4, false},
      {10140, "any other DOS error", 4, false},
      {10141, "not a regular file (a link, FIFO, device or directory) where a file of the set belongs", 4, false},
      {10142, "the name cannot give three different files (too long, empty or with a control character)", 4, false},
      {10160, "a file could not be closed", 4, false},
      {10164, "KeyNumber outside 1..KeyCount", 4, false},
      {10170, "the chain of free slots or pages is broken", 4, true},
      {10175, "an index page, tree or header on disk is damaged", 4, true},
      {10180, "the journal could not be replayed", 4, false},
      {10200, "key not found", 1, false},
      {10210, "no entry at or above the key", 1, false},
      {10220, "entry not found", 1, false},
      {10230, "entry already present", 1, false},
      {10250, "end of the index", 1, false},
      {10255, "position lost and re-finding not allowed", 1, false},
      {10260, "start of the index", 1, false},
      {10265, "position lost and re-finding not allowed", 1, false},
      {10270, "entry not found and no direction given", 1, false},
      {10280, "index empty", 1, false},
      {10285, "index empty", 1, false},
      {10397, "a DOS error on a read-only file set", 2, false},
      {10410, "rebuild failed", 1, false},
      {10411, "rebuild failed", 4, false},
      {10412, "rebuild failed", 4, false},
      {10420, "Scale 0 or Position above Scale; no memory for the copy buffer", 4, false},
      {10425, "Scale 0", 4, false},
      {10430, "the file set is read-only", 4, false},
      {10440, "read-only open found an unfinished journal", 4, false},
      {10445, "invalid FileSet (nil or wrong tag)", 4, false},
      {10446, "an operation started while another one was in progress", 4, false},
      {10450, "the store is already initialised", 4, false},
      {10455, "the store is not initialised", 4, false},
  };
  for (const Case& c : cases) {
    // The std::string makes this compare characters; EXPECT_EQ on two const char* would compare
    // their addresses.
    EXPECT_EQ(std::string(StatusMeaning(c.code)), c.meaning) << c.code;
    EXPECT_EQ(ErrorClassOf(c.code), c.error_class) << c.code;
    EXPECT_EQ(StatusMeansDamage(c.code), c.damage) << c.code;
  }
  // Outside the table: success, the rebuild's message-file band and anything else.
  EXPECT_STREQ(StatusMeaning(0), "success");
  // 9512 is kMessageFileBase + 12, that is I/O error 12 on the message file. The text does not
  // carry the error number.
  EXPECT_STREQ(StatusMeaning(9512), "the message file could not be written");
  EXPECT_STREQ(StatusMeaning(10009), "unknown status");
  EXPECT_STREQ(StatusMeaning(-1), "unknown status");
  EXPECT_FALSE(StatusMeansDamage(0));
}

// A file held by another open is told apart by its DOS error, on a set opened for
// writing (10140) as on one opened read-only (10397); any other DOS error is not.
TEST(StatusTable, AFileInUseElsewhereIsToldByItsDosError) {
  // The same DOS error must give the same text for both codes, since which of them is reported
  // depends on how the set was opened.
  for (const int code : {10140, 10397}) {
    EXPECT_STREQ(StatusMeaning(code, platform::kDosSharingViolation), "in use by another process") << code;
    // With another DOS error the two-argument form must fall back to the plain meaning of the
    // code.
    EXPECT_STREQ(StatusMeaning(code, platform::kDosAccessDenied), StatusMeaning(code)) << code;
  }
  // A sharing violation changes the text only for the general DOS failures; a specific status such
  // as 10175 keeps its own meaning.
  EXPECT_STREQ(StatusMeaning(10175, platform::kDosSharingViolation), StatusMeaning(10175));
}

// The engine-wide numbers and the one value hold the same status, whichever is set.
TEST(StatusTable, TheEngineWideNumbersAndTheValueAgree) {
  // 0x3D02 packs function 0x3D and sub-function 2 as 0x3D x 256 + 2, the layout StoreDosFunction
  // uses.
  const Status in_use(kDosFailure, platform::kDosSharingViolation, 0x3D02);
  SetStoreStatus(in_use);
  EXPECT_FALSE(StoreOk);
  EXPECT_EQ(StoreError, kDosFailure);
  EXPECT_EQ(StoreDosError, platform::kDosSharingViolation);
  EXPECT_EQ(StoreDosFunction, 0x3D02);
  // Status equality covers the code, the DOS error and the DOS function, so this also proves that
  // none of the three was lost on the way.
  EXPECT_EQ(LastStatus(), in_use);
  // A success keeps the DOS function of the last call.
  SetStoreStatus(Status(0, 0, 0x6800));
  EXPECT_TRUE(StoreOk);
  // This value is ok() but not equal to kOk, whose DOS function is 0. Code that asks whether an
  // operation succeeded must therefore use ok(), not a comparison with kOk.
  EXPECT_EQ(LastStatus(), Status(0, 0, 0x6800));
  ClearStoreStatus();
  EXPECT_EQ(LastStatus(), kOk);
}

}  // namespace
}  // namespace velmora::store
