// The context definition dialog (QL_DefineContext, dialog 11763) and the query
// clause dialog (QL_ContextEditClauses and the definition dialog's Clauses
// button, dialog 11764) under the scripted user, on every driver: the contexts
// they make are opened and fetched from.
//
// A responder acts once, when its dialog's loop starts, so a check of the
// state in the middle of a session needs a pause: Steps runs its steps on
// dialog 11763 one after the other and opens and cancels the clause dialog
// between two of them, so each step sees what the events of the steps before
// it left.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "context_fixture.h"
#include "toolbox/memory.h"
#include "toolbox/menus.h"
#include "toolbox/scrap.h"
#include "toolbox/screen.h"
#include "toolbox/scripted_user.h"
#include "toolbox/stdfile.h"
#include "ui/dialog_helpers.h"

namespace contexttest {
namespace {

// Answers the path of a screenshot in the folder "screenshots" beside the binaries' folder:
// build/bin gives build/screenshots. The folder is created first, so the path can be written to at
// once.
std::string Shot(const std::string& name) {
  std::filesystem::path p = std::filesystem::path(QUILL_BIN_DIR).parent_path() / "screenshots";
  std::filesystem::create_directories(p);
  return (p / name).string();
}

// Items of dialog 11763.
enum : std::int16_t {
  // These numbers go straight to the scripted user as item numbers. kOk and kCancel serve for
  // dialog 11764 as well, so its own list below starts at kRevert.
  kOk = 1, kCancel = 2, kClauses = 3, kSave = 4, kLoad = 5, kSqlPopUp = 7, kHostPopUp = 9,
  kColumns = 10, kFields = 11, kAdd = 12, kBindings = 14, kRemove = 15, kForUpdate = 16,
  kCopy = 17, kNowait = 18, kDistinct = 23,
};
// Items of dialog 11764.
enum : std::int16_t {
  kRevert = 3, kWords = 4, kClauseColumns = 5, kFunctions = 6, kClauseText = 7, kClausePopUp = 13,
  kTablePopUp = 14,
};

using Step = std::function<void(tb::DialogDriver&)>;

// Runs a list of steps in one session of dialog 11763, with a pass through dialog 11764 as the
// pause between two steps. The responders hold `this`, so the object must stay where it is and
// outlive the command that opens the dialog.
class Steps {
 public:
  // Takes over the responders of both dialogs. A test that uses Steps must not set its own for
  // 11763 or 11764 afterwards, or the chain of steps breaks.
  explicit Steps(std::vector<Step> steps) : steps_(std::move(steps)) {
    tb::SetResponder(11763, [this](tb::DialogDriver& d) {
      // Kept because the pause runs in the clause dialog's responder, whose driver is for that
      // other dialog.
      parent_ = d.dialog();
      Next(d);
    });
    tb::SetResponder(11764, [this](tb::DialogDriver& clauses) {
      // Cancel comes first, so that the clause dialog is left before the events of the next step,
      // which are meant for its parent.
      clauses.click(kCancel);
      tb::DialogDriver d(parent_);
      Next(d);
    });
  }
  // Counts the steps started, since the index moves on before a step runs. A test compares it with
  // the length of its list to see that the session did not end early.
  std::size_t done() const { return next_; }
  // A step that opens another dialog calls Defer; that dialog's responder
  // calls Continue after its own events, so that the pause comes after them.
  void Defer() { deferred_ = true; }
  // Clicks Clauses in the definition dialog. That opens dialog 11764, whose responder then runs
  // the next step.
  void Continue() { tb::DialogDriver(parent_).click(kClauses); }

 private:
  // Runs one step and then asks for the pause that leads to the next. Nothing is clicked after the
  // last step, so that step has to end the dialog itself: three steps make two pauses.
  void Next(tb::DialogDriver& d) {
    if (next_ >= steps_.size()) return;
    // Cleared before the step runs, so a Defer counts for the step that called it and not for
    // later ones.
    deferred_ = false;
    steps_[next_++](d);
    if (next_ < steps_.size() && !deferred_) d.click(kClauses);
  }
  std::vector<Step> steps_;
  std::size_t next_ = 0;
  bool deferred_ = false;
  tb::DialogPtr parent_ = nullptr;
};

class ContextDialogs : public ContextTest {
 protected:
  void SetUp() override {
    ContextTest::SetUp();
    // The base may have skipped or failed, and then there is no driver to work with. folder_ stays
    // empty in that case, which TearDown checks.
    if (IsSkipped() || HasFatalFailure()) return;
    tb::ClearResponders();
    people_ = PeopleTable();
    ASSERT_GT(people_, 0);
    // The process id and the driver's name keep the folders of parallel runs and of different
    // drivers apart.
    folder_ = std::filesystem::temp_directory_path() /
              ("quill-ctxdlg-" + std::to_string(::getpid()) + "-" + quilltest::DriverName(driver()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    // The tests' responders refer to local variables of the test body, which are gone by now, so
    // they are dropped before anything else runs.
    tb::ClearResponders();
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
    ContextTest::TearDown();
  }

  // Opens the definition dialog and returns when it has ended, so responders must be set before
  // the call. The answer is the new context's id, 0 after Cancel, or -1 for an unknown connection.
  // The defaults preselect no table.
  std::int32_t Define(const std::string& table = "", int hostTable = 0) {
    return CallValue("QL_DefineContext", {std::int64_t(cnx()), table, std::int64_t(hostTable)});
  }
  void EditClauses(std::int32_t ctx) {
    Call("QL_ContextEditClauses", {std::int64_t(cnx()), std::int64_t(ctx)});
  }
  std::int32_t Ok() { return host().GetVariable("OK").integer; }
  std::string Table() const { return "qt_ctx"; }
  std::string Path(const std::string& name) const { return (folder_ / name).string(); }

  // Pairs the three columns of qt_ctx with the three fields of People.
  static void BindAllThree(tb::DialogDriver& d) {
    d.choose(kSqlPopUp, "qt_ctx");
    d.choose(kHostPopUp, "People");
    // Only the first row of each list is selected by hand. Add moves both selections to the next
    // row, so three clicks pair id with Id, name with Name and score with Score.
    d.cell(kColumns, 1);
    d.cell(kFields, 1);
    for (int i = 0; i < 3; ++i) d.click(kAdd);
  }

  // The bytes of a context's GLOB chunk: for update, nowait, distinct.
  std::vector<int> Options(std::int32_t ctx) {
    // The saved block belongs to the caller; the owner frees it on every return.
    tb::OwnedHandle block(Call("QL_ContextSaveBlock", {std::int64_t(ctx)}).block);
    std::vector<int> out;
    if (!block || tb::GetHandleSize(block.get()) < 24) return out;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(*block.get());
    // Byte 12 is the length of the bytes that follow it, so the place of the flags depends on it.
    // With a length of 4 the sum is 12 + 1 + 4 + 8 = 25, and the flags are bytes 25, 26 and 27.
    const std::size_t glob = 12 + 1 + bytes[12] + 8;
    for (std::size_t i = glob; i < glob + 3; ++i) out.push_back(bytes[i]);
    return out;
  }

  // The three rows of qt_ctx fetched into new People records, as "id name score".
  std::vector<std::string> FetchAll(std::int32_t ctx) {
    std::vector<std::string> rows;
    // A context that does not open gives an empty list, which then differs from the expected rows
    // in the caller's check.
    if (Open(ctx) != 1) return rows;
    // Records from an earlier fetch may exist, so only those after this count are reported.
    const int before = host().RecordCount(people_);
    // Asks for more rows than the table's three, so a surplus row would show up in the result.
    FetchRows(ctx, 10);
    // std::to_string writes 1.5 as "1.500000"; the first three characters give "1.5", which is
    // enough for scores with one digit before the point.
    for (int r = before + 1; r <= host().RecordCount(people_); ++r)
      rows.push_back(std::to_string(host().RecordField(people_, r, 1).integer) + " " +
                     host().RecordField(people_, r, 2).bytes + " " +
                     std::to_string(host().RecordField(people_, r, 3).number).substr(0, 3));
    Close(ctx);
    return rows;
  }
  const std::vector<std::string> kRows{"1 one 1.5", "2 two 2.5", "3 three 3.5"};

  // The rows of a pair list in item `item` of `dialog`, as "first | second".
  static std::vector<std::string> PairRows(tb::DialogPtr dialog, std::int16_t item) {
    std::vector<std::string> rows;
    tb::Rect r;
    // The list is found by the rectangle of its dialog item. If there is none, the loop does not
    // run and the answer is empty.
    quill::GetItemRect(dialog, item, &r);
    tb::ListHandle list = tb::ListInRect(dialog, r);
    for (std::int16_t row = 0; list && row < tb::LRowCount(list); ++row) {
      std::uint8_t cell[600];
      // LGetCell takes the room in the buffer and gives back the length of the cell in the same
      // variable, so it is set anew for each row.
      std::int16_t length = sizeof cell;
      tb::LGetCell(cell, &length, {row, 0}, list);
      // A cell holds two counted strings one after the other, and each count includes one trailing
      // byte that is not part of the text. For "id" the count is 3: the text is bytes 1 and 2, and
      // the second string starts at byte 4.
      const std::string first(reinterpret_cast<char*>(cell + 1), cell[0] - 1);
      const std::uint8_t* second = cell + 1 + cell[0];
      rows.push_back(first + " | " + std::string(reinterpret_cast<const char*>(second + 1), second[0] - 1));
    }
    return rows;
  }

  int people_ = 0;
  std::filesystem::path folder_;
};

TEST_P(ContextDialogs, DefinesAContextThatOpensAndFetches) {
  // A value the command does not answer, so that the 1 checked below must come from the command.
  // Other tests here preset OK for the same reason.
  host().SetVariable("OK", Value::Long(-3));
  std::vector<bool> atStart;
  tb::SetResponder(11763, [&](tb::DialogDriver& d) {
    // Read before any event, in this order: with nothing bound, only Clauses and Load, the last
    // two, are active.
    for (std::int16_t i : {kOk, kSave, kAdd, kRemove, kCopy, kNowait, kClauses, kLoad}) atStart.push_back(d.active(i));
    BindAllThree(d);
    tb::Screenshot(Shot("context_definition_dialog.png").c_str());
    d.click(kOk);
  });
  const std::int32_t ctx = Define();
  EXPECT_GT(ctx, 100) << Errors();
  EXPECT_EQ(Ok(), 1);
  EXPECT_EQ(atStart, (std::vector<bool>{false, false, false, false, false, false, true, true}));
  EXPECT_EQ(FetchAll(ctx), kRows) << Errors();
  EXPECT_EQ(GetClause(ctx, 1), "qt_ctx") << "the FROM clause is filled at open";
  EXPECT_TRUE(errors().empty()) << Errors();
}

TEST_P(ContextDialogs, CancelCreatesNothingAndAnswersZero) {
  // Not 0, so the 0 expected after Cancel cannot be a leftover.
  host().SetVariable("OK", Value::Long(7));
  tb::SetResponder(11763, [](tb::DialogDriver& d) {
    BindAllThree(d);
    d.click(kCancel);
  });
  EXPECT_EQ(Define(), 0);
  EXPECT_EQ(Ok(), 0);
  // 101 is the id of the first context, so a context left behind by the cancelled dialog would
  // show as a different number here.
  EXPECT_EQ(Create("x"), 101) << "no context was registered";
}

TEST_P(ContextDialogs, PreselectedTablesAndTheStatesOfAddAndRemove) {
  // People is table 1, so Staff has to be 2. The first step expects that number as the value of
  // the host pop-up.
  const int staff = host().CreateTable("Staff", {{"Code", quill::kLongInt}});
  ASSERT_EQ(staff, 2);
  std::vector<std::string> seen;
  auto state = [&](tb::DialogDriver& d, const std::string& label) {
    std::string s = label + ":";
    // One digit per button in the order OK, Add, Remove, Save, Copy: "01000" means that only Add
    // is active.
    for (std::int16_t i : {kOk, kAdd, kRemove, kSave, kCopy}) s += d.active(i) ? "1" : "0";
    seen.push_back(s);
  };
  Steps steps({
      [&](tb::DialogDriver& d) {
        seen.push_back("host table " + std::to_string(d.value(kHostPopUp)));
        d.choose(kHostPopUp, "People");
      },
      [&](tb::DialogDriver& d) {
        // Row 3 is score, the last column, and row 2 is Name. After Add the column list has no
        // selection left, so Add turns inactive while the other four become active.
        d.cell(kColumns, 3);
        d.cell(kFields, 2);
      },
      [&](tb::DialogDriver& d) {
        state(d, "both selected");
        d.click(kAdd);  // score -> Name; the column list has no next row
      },
      [&](tb::DialogDriver& d) {
        state(d, "added last column");
        d.cell(kColumns, 1);
        d.double_click(kFields, 3);  // acts as Add: id -> Score
      },
      [&](tb::DialogDriver& d) {
        state(d, "double click");
        // Two bindings exist here. After one is removed Remove is still active, and the next step
        // removes the other, which disables all five buttons.
        d.cell(kBindings, 2);
        d.click(kRemove);
      },
      [&](tb::DialogDriver& d) {
        state(d, "removed one");
        d.cell(kBindings, 1);
        d.click(kRemove);
      },
      [&](tb::DialogDriver& d) {
        state(d, "removed all");
        d.cell(kColumns, 2);
        d.cell(kFields, 2);
        d.click(kAdd);
      },
      [&](tb::DialogDriver& d) { d.click(kOk); },
  });
  const std::int32_t ctx = Define("qt_ctx", staff);
  // All eight steps must have run; fewer would mean that the dialog ended before the last one
  // clicked OK.
  EXPECT_EQ(steps.done(), 8u);
  EXPECT_EQ(seen, (std::vector<std::string>{"host table 2", "both selected:01000", "added last column:10111",
                                            "double click:10111", "removed one:10111", "removed all:00000"}));
  ASSERT_GT(ctx, 100) << Errors();
  ASSERT_EQ(Open(ctx), 1) << Errors();
  ASSERT_EQ(FetchRows(ctx, 3), 3) << Errors();
  // The only binding left is the one added after both removals, name to Name, so the first record
  // holds "one".
  EXPECT_EQ(host().RecordField(people_, 1, 2).bytes, "one") << "name -> [People]Name";
}

TEST_P(ContextDialogs, ChangingATableEmptiesTheBindings) {
  ASSERT_GT(host().CreateTable("Staff", {{"Code", quill::kLongInt}, {"Label", quill::kAlpha, 20}}), 0);
  std::vector<std::string> seen;
  Steps steps({
      [&](tb::DialogDriver& d) { BindAllThree(d); },
      [&](tb::DialogDriver& d) {
        seen.push_back(std::string(d.active(kOk) ? "ok" : "no ok"));
        // Another host table makes the field numbers of the three bindings meaningless, so the
        // dialog drops them all. The next step sees OK, Copy and Save inactive.
        d.choose(kHostPopUp, "Staff");
      },
      [&](tb::DialogDriver& d) {
        seen.push_back(std::string(d.active(kOk) || d.active(kCopy) || d.active(kSave) ? "enabled" : "disabled"));
        d.cell(kBindings, 1);  // the list is empty: nothing to select
        d.cell(kColumns, 2);
        d.cell(kFields, 2);
        d.click(kAdd);  // name -> [Staff]Label
      },
      [&](tb::DialogDriver& d) { d.click(kOk); },
  });
  const std::int32_t ctx = Define("qt_ctx", people_);
  EXPECT_EQ(seen, (std::vector<std::string>{"ok", "disabled"}));
  ASSERT_GT(ctx, 100) << Errors();
  ASSERT_EQ(Open(ctx), 1) << Errors();
  const int staff = host().TableNumber("Staff");
  ASSERT_EQ(FetchRows(ctx, 3), 3) << Errors();
  EXPECT_EQ(host().RecordCount(staff), 3) << "one binding, into Staff";
  EXPECT_EQ(host().RecordField(staff, 2, 2).bytes, "two");
  // A binding to People that survived the change of table would have made records here.
  EXPECT_EQ(host().RecordCount(people_), 0);
}

TEST_P(ContextDialogs, ForUpdateNowaitAndDistinctBoxes) {
  std::vector<std::string> seen;
  auto boxes = [&](tb::DialogDriver& d) {
    // The text is for update, nowait, "+" or "-" for whether the nowait box is active, then
    // distinct. "00-1" means both locks off, the nowait box inactive and distinct on.
    seen.push_back(std::to_string(d.value(kForUpdate)) + std::to_string(d.value(kNowait)) +
                   (d.active(kNowait) ? "+" : "-") + std::to_string(d.value(kDistinct)));
  };
  Steps steps({
      [&](tb::DialogDriver& d) {
        BindAllThree(d);
        d.click(kForUpdate);
      },
      [&](tb::DialogDriver& d) {
        boxes(d);
        d.click(kNowait);
      },
      [&](tb::DialogDriver& d) {
        boxes(d);
        d.click(kForUpdate);  // off: NOWAIT goes off and inactive; its flag stays
        d.click(kDistinct);
      },
      [&](tb::DialogDriver& d) {
        boxes(d);
        d.click(kForUpdate);  // on again: the box shows the flag kept
      },
      [&](tb::DialogDriver& d) {
        boxes(d);
        d.click(kForUpdate);
      },
      [&](tb::DialogDriver& d) {
        boxes(d);
        d.click(kOk);
      },
  });
  const std::int32_t ctx = Define();
  EXPECT_EQ(seen, (std::vector<std::string>{"10+0", "11+0", "00-1", "11+1", "00-1"}));
  ASSERT_GT(ctx, 100) << Errors();
  // The session ends with for update off and the nowait box shown off, yet the saved nowait flag
  // is still 1: the box hides the flag but does not clear it.
  EXPECT_EQ(Options(ctx), (std::vector<int>{0, 1, 1})) << "for update, nowait, distinct";
  EXPECT_EQ(FetchAll(ctx), kRows) << Errors();
}

TEST_P(ContextDialogs, ClausesButtonEditsTheClausesOfTheNewContext) {
  tb::SetResponder(11763, [](tb::DialogDriver& d) {
    BindAllThree(d);
    d.click(kClauses);
  });
  tb::SetResponder(11764, [](tb::DialogDriver& c) {
    // The dialog opens on WHERE, so the text goes there without a choice in the pop-up.
    c.type(kClauseText, "id >= 2");
    c.click(kOk);
    c.key("\r");  // Return reaches the definition dialog: OK
  });
  const std::int32_t ctx = Define();
  ASSERT_GT(ctx, 100) << Errors();
  // Clause numbers start with FROM as 1, so WHERE is 2.
  EXPECT_EQ(GetClause(ctx, 2), "id >= 2");
  EXPECT_EQ(FetchAll(ctx), (std::vector<std::string>{"2 two 2.5", "3 three 3.5"})) << Errors();
}

TEST_P(ContextDialogs, CopyPutsHostLanguageTextOnTheScrap) {
  tb::DialogPtr parent = nullptr;
  tb::SetResponder(11763, [&](tb::DialogDriver& d) {
    parent = d.dialog();
    BindAllThree(d);
    d.click(kDistinct);
    // Comes last, so the bindings and DISTINCT are in place when the clause dialog opens. That
    // dialog's responder carries the session on.
    d.click(kClauses);
  });
  tb::SetResponder(11764, [&](tb::DialogDriver& c) {
    c.type(kClauseText, "name <> \"x\"");
    c.click(kOk);
    // Back in the definition dialog: Copy as Code.
    tb::DialogDriver(parent).click(kCopy);
  });
  std::vector<bool> okActive;
  tb::SetResponder(11777, [&](tb::DialogDriver& n) {
    // Read before the name is typed, when the name field is still empty.
    okActive.push_back(n.active(1));
    tb::Screenshot(Shot("context_definition_copy.png").c_str());
    n.type(3, "v");
    n.click(1);
    // The definition dialog is cancelled afterwards.
    n.key(".", tb::cmdKey);
  });
  // Empties the scrap, so the text compared below can only come from this session. It is there
  // although the definition dialog ends with Cancel, because Copy writes it at once.
  tb::ZeroScrap();
  EXPECT_EQ(Define(), 0);
  EXPECT_EQ(okActive, std::vector<bool>{false}) << "OK waits for a name";
  EXPECT_EQ(tb::ScrapContents(tb::FourCC("TEXT")),
            "v = QL_ContextCreate(\"qt_ctx\";1;0;0)\r"
            "if(v#0)\r"
            "QL_ContextBind(v;\"qt_ctx.id\";\"[People]Id\")\r"
            "QL_ContextBind(v;\"qt_ctx.name\";\"[People]Name\")\r"
            "QL_ContextBind(v;\"qt_ctx.score\";\"[People]Score\")\r"
            "QL_ContextSetClause(v;2;\"name <> \\\"x\\\"\")\r"
            "end");
}

TEST_P(ContextDialogs, CopyWithoutANameUsesTheDefaultAndStopsLongNames) {
  tb::DialogPtr parent = nullptr;
  tb::SetResponder(11763, [&](tb::DialogDriver& d) {
    parent = d.dialog();
    BindAllThree(d);
    d.click(kCopy);
  });
  int round = 0;
  std::string first;
  tb::SetResponder(11777, [&](tb::DialogDriver& n) {
    // The responder serves both openings of the name dialog. The first is cancelled and Copy is
    // clicked again in the parent; the second types a name that is too long.
    if (round++ == 0) {
      n.click(2);  // Cancel: the default name
      tb::DialogDriver(parent).click(kCopy);
      return;
    }
    // Read on the second opening, before the second Copy replaces the text written by the first.
    first = tb::ScrapContents(tb::FourCC("TEXT"));
    n.type(3, "abcdefghijklmnop");  // stops at 11 characters
    n.click(1);
    n.key(".", tb::cmdKey);
  });
  tb::ZeroScrap();
  EXPECT_EQ(Define(), 0);
  EXPECT_EQ(round, 2);
  // The text starts with "name = ", so everything before the first space is the variable's name.
  EXPECT_EQ(first.substr(0, first.find(' ')), "vContext") << first;
  const std::string text = tb::ScrapContents(tb::FourCC("TEXT"));
  EXPECT_EQ(text.substr(0, text.find(' ')), "abcdefghijk") << text;
}

TEST_P(ContextDialogs, SaveAndLoadThroughTheFileDialogs) {
  const std::string path = Path("people.ctx");
  // First session: bind, DISTINCT on, a WHERE clause, save; cancel.
  tb::DialogPtr parent = nullptr;
  tb::SetResponder(11763, [&](tb::DialogDriver& d) {
    parent = d.dialog();
    BindAllThree(d);
    d.click(kDistinct);
    d.click(kClauses);
  });
  tb::SetResponder(11764, [&](tb::DialogDriver& c) {
    c.type(kClauseText, "id <> 2");
    c.click(kOk);
    // Save is clicked only after OK in the clause dialog, so the file contains the edited WHERE
    // clause.
    tb::DialogDriver(parent).click(kSave);
  });
  tb::SetResponder(-6043, [&](tb::DialogDriver& p) {
    tb::Screenshot(Shot("context_definition_save.png").c_str());
    p.type(4, path);
    p.click(1);
    p.key(".", tb::cmdKey);  // then the definition dialog is cancelled
  });
  EXPECT_EQ(Define(), 0);
  ASSERT_TRUE(std::filesystem::exists(path)) << Errors();
  EXPECT_EQ(Create("probe"), 101) << "saving registers no context";
  // Frees the probe, so that it is not left registered during the second session.
  Free(101);

  // Second session: load, look at the rows, OK.
  tb::ClearResponders();
  std::vector<std::string> seen;
  // The first step has to call the Steps object it belongs to. The pointer is set once the object
  // exists and before Define runs the step.
  Steps* running = nullptr;
  Steps steps({
      [&](tb::DialogDriver& d) {
        d.click(kLoad);
        // Load opens the file dialog, so the usual pause would be asked for too early. The file
        // dialog's responder calls Continue instead, after its own click on OK, and the next step
        // sees the loaded definition.
        running->Defer();
      },
      [&](tb::DialogDriver& d) {
        // Distinct, then for update, then OK: "10 ok" shows that the option and the bindings came
        // back from the file.
        seen.push_back(std::to_string(d.value(kDistinct)) + std::to_string(d.value(kForUpdate)) +
                       (d.active(kOk) ? " ok" : " no ok"));
        tb::Screenshot(Shot("context_definition_loaded.png").c_str());
        d.click(kOk);
      },
  });
  running = &steps;
  tb::SetResponder(-6042, [&](tb::DialogDriver& g) {
    g.type(5, path);
    g.click(1);
    steps.Continue();
  });
  const std::int32_t ctx = Define();
  EXPECT_EQ(seen, std::vector<std::string>{"10 ok"});
  ASSERT_GT(ctx, 100) << Errors();
  EXPECT_EQ(GetClause(ctx, 2), "id <> 2");
  EXPECT_EQ(Options(ctx), (std::vector<int>{0, 0, 1}));
  EXPECT_EQ(FetchAll(ctx), (std::vector<std::string>{"1 one 1.5", "3 three 3.5"})) << Errors();
  // The file itself loads with QL_ContextLoadFile into the same definition.
  const std::int32_t loaded = CallValue("QL_ContextLoadFile", {path});
  ASSERT_GT(loaded, 100) << Errors();
  EXPECT_EQ(FetchAll(loaded), (std::vector<std::string>{"1 one 1.5", "3 three 3.5"})) << Errors();
}

TEST_P(ContextDialogs, LoadedVariableBindingsAreShownButNotBound) {
  const std::string path = Path("mixed.ctx");
  // The variable exists and is empty, so the last check can tell whether a fetch wrote to it.
  host().SetVariable("vName", Value::Text(""));
  const std::int32_t saved = Create("");
  Bind(saved, "qt_ctx.id", "[People]Id");
  Bind(saved, "qt_ctx.name", "vName");
  Call("QL_ContextSaveFile", {std::int64_t(saved), path});
  Free(saved);
  std::vector<std::string> rows;
  Steps* running = nullptr;
  Steps steps({
      [&](tb::DialogDriver& d) {
        d.click(kLoad);
        running->Defer();
      },
      [&](tb::DialogDriver& d) {
        rows = PairRows(d.dialog(), kBindings);
        rows.push_back(d.active(kOk) ? "ok" : "no ok");
        // Selects the row of the variable binding before OK, so a selected row of that kind is
        // covered too.
        d.cell(kBindings, 2);
        d.click(kOk);
      },
  });
  running = &steps;
  tb::SetResponder(-6042, [&](tb::DialogDriver& g) {
    g.type(5, path);
    g.click(1);
    steps.Continue();
  });
  const std::int32_t ctx = Define();
  EXPECT_EQ(rows, (std::vector<std::string>{"qt_ctx.id | [People]Id", "qt_ctx.name | vName", "ok"}));
  ASSERT_GT(ctx, 100) << Errors();
  ASSERT_EQ(Open(ctx), 1) << Errors();
  ASSERT_EQ(FetchRows(ctx, 3), 3) << Errors();
  EXPECT_EQ(host().RecordField(people_, 1, 1).integer, 1);
  // Had vName been bound, the fetch would have left a name from the table in it.
  EXPECT_EQ(host().GetVariable("vName").bytes, "") << "the variable binding was left out";
}

TEST_P(ContextDialogs, ALongTableNameIsShortInThePopUpOnly) {
  const std::string name = "qt_a_rather_long_name";  // 21 characters
  DropAfter(name);
  Sql("CREATE TABLE " + name + " (id INTEGER, label VARCHAR(10))");
  Sql("INSERT INTO " + name + " VALUES (7, 'seven')");
  std::string shown, row;
  tb::DialogPtr parent = nullptr;
  Steps steps({
      [&](tb::DialogDriver& d) {
        parent = d.dialog();
        // Reads the text from the menu itself, since the pop-up's value is only an item number.
        tb::MenuHandle menu = tb::GetMenuHandle(11860);
        tb::ControlHandle popUp = quill::GetItemControl(parent, kSqlPopUp);
        if (menu && popUp) {
          tb::Byte text[256] = {0};
          tb::GetMenuItemText(menu, tb::GetControlValue(popUp), text);
          shown.assign(reinterpret_cast<const char*>(text + 1), text[0]);
        }
        d.cell(kColumns, 2);
        d.cell(kFields, 2);
        d.click(kAdd);
      },
      [&](tb::DialogDriver& d) {
        const std::vector<std::string> rows = PairRows(parent, kBindings);
        if (!rows.empty()) row = rows[0];
        d.click(kOk);
      },
  });
  const std::int32_t ctx = Define(name, people_);
  // Twelve characters of the name and an ellipsis, which takes three bytes in UTF-8. The binding
  // row, the FROM clause and the SQL still use the whole name.
  EXPECT_EQ(shown, "qt_a_rather_\xE2\x80\xA6");
  EXPECT_EQ(row, name + ".label | [People]Name");
  ASSERT_GT(ctx, 100) << Errors();
  ASSERT_EQ(Open(ctx), 1) << Errors();
  // With 0 as the number of rows the fetch still brings the one row of the table.
  ASSERT_EQ(FetchRows(ctx, 0), 1) << Errors();
  EXPECT_EQ(host().RecordField(people_, 1, 2).bytes, "seven");
  EXPECT_EQ(GetClause(ctx, 1), name);
}

TEST_P(ContextDialogs, ColumnsOfTheChosenTableOnly) {
  // "_" of the name is a pattern character: qtxctx must not add its columns.
  DropAfter("qtxctx");
  Sql("CREATE TABLE qtxctx (intruder INTEGER)");
  std::vector<std::string> columns;
  tb::DialogPtr parent = nullptr;
  Steps steps({
      [&](tb::DialogDriver& d) {
        parent = d.dialog();
        // Choosing the other table first makes the column list fill twice, so columns left over
        // from the first choice would show as well. In a LIKE pattern "_" matches any one
        // character, and so qt_ctx would match qtxctx.
        d.choose(kSqlPopUp, "qtxctx");
        d.choose(kSqlPopUp, "qt_ctx");
      },
      [&](tb::DialogDriver& d) {
        columns = PairRows(parent, kColumns);
        d.click(kCancel);
      },
  });
  EXPECT_EQ(Define(), 0);
  for (std::string& c : columns) c = c.substr(0, c.find(" | "));  // without the type names
  EXPECT_EQ(columns, (std::vector<std::string>{"id", "name", "score"}));
}

TEST_P(ContextDialogs, CommandChecksItsConnection) {
  EXPECT_EQ(CallValue("QL_DefineContext", {std::int64_t(12345), std::string(""), std::int64_t(0)}), -1);
  EXPECT_EQ(Codes(), std::vector<std::int32_t>{1014});
}

// ---------------------------------------------------------------------------
// The clause dialog through QL_ContextEditClauses.

class ClauseDialog : public ContextDialogs {
 protected:
  // A context on qt_ctx with all seven clauses set to "c1" .. "c7".
  std::int32_t WithClauses() {
    const std::int32_t ctx = Create("qt_ctx");
    Bind(ctx, "id", "[People]Id");
    // The texts are not valid SQL; they only make each clause recognizable. A test that opens the
    // context has to replace them first.
    for (int k = 1; k <= 7; ++k) SetClause(ctx, k, "c" + std::to_string(k));
    return ctx;
  }
  std::vector<std::string> Clauses(std::int32_t ctx) {
    std::vector<std::string> out;
    for (int k = 1; k <= 7; ++k) out.push_back(GetClause(ctx, k));
    return out;
  }
};

TEST_P(ClauseDialog, EditsEachClauseAndKeepsFromAndOrderBy) {
  const std::int32_t ctx = WithClauses();
  // Preset so that the 1 after OK has to come from the command.
  host().SetVariable("OK", Value::Long(-1));
  std::string shown;
  bool revertActive = true;
  tb::SetResponder(11764, [&](tb::DialogDriver& c) {
    shown = c.text(kClauseText);
    revertActive = c.active(kRevert);
    tb::Screenshot(Shot("clause_dialog.png").c_str());
    c.type(kClauseText, "w");
    // The pop-up leaves out FROM, so item n is clause n + 1: item 2 is clause 3, and item 5
    // further down is clause 6.
    c.choose(kClausePopUp, 2);
    c.type(kClauseText, "g");
    c.choose(kClausePopUp, 1);  // back to WHERE: its edit is kept
    c.choose(kClausePopUp, 5);
    // The return typed into the text becomes a space when the clause is stored: "s t".
    c.type(kClauseText, "s\rt");
    c.click(kOk);
  });
  EditClauses(ctx);
  EXPECT_TRUE(errors().empty()) << Errors();
  EXPECT_EQ(shown, "c2") << "the dialog opens on WHERE";
  EXPECT_FALSE(revertActive);
  EXPECT_EQ(Ok(), 1);
  EXPECT_EQ(Clauses(ctx), (std::vector<std::string>{"c1", "w", "g", "c4", "c5", "s t", "c7"}));
}

TEST_P(ClauseDialog, CancelLeavesEveryClause) {
  const std::int32_t ctx = WithClauses();
  tb::SetResponder(11764, [](tb::DialogDriver& c) {
    c.type(kClauseText, "x");
    // Leaves WHERE with its edit already made and changes clause 4 too, so Cancel has to discard
    // edits in more than the clause on show.
    c.choose(kClausePopUp, 3);
    c.double_click(kWords, 1);
    c.click(2);
  });
  EditClauses(ctx);
  EXPECT_EQ(Ok(), 0);
  EXPECT_EQ(Clauses(ctx), (std::vector<std::string>{"c1", "c2", "c3", "c4", "c5", "c6", "c7"}));
}

TEST_P(ClauseDialog, DoubleClicksAppendWordsColumnsAndFunctions) {
  const std::string other = "qt_ctx_other";
  DropAfter(other);
  Sql("CREATE TABLE " + other + " (code INTEGER, label VARCHAR(10))");
  const std::int32_t ctx = Create("qt_ctx");
  Bind(ctx, "id", "[People]Id");
  SetClause(ctx, 2, "id");
  std::vector<std::string> tableItems;
  tb::SetResponder(11764, [&](tb::DialogDriver& c) {
    c.double_click(kWords, 1);        // "="
    c.double_click(kFunctions, 1);    // "COUNT(*)"
    c.choose(kTablePopUp, other);     // the typed text stays; the columns change
    c.double_click(kClauseColumns, 1);  // code (the list is filled again before the click)
    c.click(kOk);
  });
  EditClauses(ctx);
  EXPECT_TRUE(errors().empty()) << Errors();
  // Each double click appends its text and a space but puts none in front, hence "id= " with no
  // gap after "id". The column comes with its table's name.
  EXPECT_EQ(GetClause(ctx, 2), "id= COUNT(*) " + other + ".code ");
}

TEST_P(ClauseDialog, RevertRestoresTheClauseAsItWasOnEntry) {
  const std::int32_t ctx = WithClauses();
  tb::SetResponder(11764, [](tb::DialogDriver& c) {
    c.double_click(kWords, 2);
    c.click(kRevert);
    c.choose(kClausePopUp, 2);
    c.double_click(kWords, 3);
    c.click(kRevert);
    // Appending after Revert shows which text the dialog went back to: "c3" and "AND " give "c3AND
    // ", without the word added before.
    c.double_click(kWords, 7);  // "AND"
    c.click(kOk);
  });
  EditClauses(ctx);
  EXPECT_EQ(GetClause(ctx, 2), "c2");
  EXPECT_EQ(GetClause(ctx, 3), "c3AND ");
}

TEST_P(ClauseDialog, ClausesLongerThanACountedStringPassWhole) {
  // 7 + 300 + 1 = 308 characters, more than the 255 a counted string can hold.
  const std::string longWhere = "id IN (" + std::string(300, '1') + ")";
  const std::int32_t ctx = WithClauses();
  SetClause(ctx, 2, longWhere);
  std::string shown;
  tb::SetResponder(11764, [&](tb::DialogDriver& c) {
    shown = c.text(kClauseText);
    // Going to another clause and back makes the dialog store the long text and show it again, so
    // a cut in either direction would be seen at the end.
    c.choose(kClausePopUp, 2);
    c.double_click(kWords, 7);  // "AND" after GROUP BY's text
    c.choose(kClausePopUp, 1);
    c.click(1);
  });
  EditClauses(ctx);
  EXPECT_EQ(shown, longWhere);
  EXPECT_EQ(GetClause(ctx, 2), longWhere);
  EXPECT_EQ(GetClause(ctx, 3), "c3AND ");
}

TEST_P(ClauseDialog, RefusesAnOpenContextAndUnknownIds) {
  const std::int32_t ctx = WithClauses();
  // The context must really open for the first refusal, so FROM gets a real table and the other
  // placeholder clauses are emptied.
  SetClause(ctx, 1, "qt_ctx");
  for (int k = 2; k <= 7; ++k) SetClause(ctx, k, "");
  ASSERT_EQ(Open(ctx), 1) << Errors();
  ClearErrors();
  // Ends the dialog if it should open after all, so that a missing refusal shows as a wrong list
  // of codes.
  tb::SetResponder(11764, [](tb::DialogDriver& c) { c.click(1); });
  EditClauses(ctx);
  // The three calls fail in turn for an open context (1026), an unknown context (1016) and an
  // unknown connection (1014).
  Call("QL_ContextEditClauses", {std::int64_t(cnx()), std::int64_t(ctx + 40)});
  Call("QL_ContextEditClauses", {std::int64_t(77), std::int64_t(ctx)});
  EXPECT_EQ(Codes(), (std::vector<std::int32_t>{1026, 1016, 1014}));
}

INSTANTIATE_TEST_SUITE_P(AllDrivers, ContextDialogs, quilltest::AllDrivers(), quilltest::DriverParamName);
// ClauseDialog inherits the fixture but not the tests of ContextDialogs, so it needs its own
// instantiation to run on the drivers.
INSTANTIATE_TEST_SUITE_P(AllDrivers, ClauseDialog, quilltest::AllDrivers(), quilltest::DriverParamName);

}  // namespace
}  // namespace contexttest
