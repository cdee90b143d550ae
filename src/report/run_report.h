// What a run writes to standard output once it has ended: the final screen, or the JSON
// document in its place; then the list of changes and the dry-run line.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "report/change_list.h"
#include "report/run_outcome.h"
#include "screen/screen.h"

namespace usermaint {

inline constexpr const char* kDryRunLine = "Dry run: no file was changed.";

struct ReportChoice {
  bool live = false;       // the screen was drawn on a terminal during the run
  bool list = false;       // --list
  bool json = false;       // --json
  bool dry_run = false;    // --dry-run
  std::string board = {};  // the board's absolute directory, named by the JSON document
};

// Where the text after a run goes, a part at a time.
using TextSink = std::function<void(std::string_view)>;

// The JSON document of a run: the version, the board's directory, the run's date and time,
// the configuration items by name, every change (file, record, kind, name, the rule that
// applied, the fields before and after where they differ), the counts and the outcome.
// Paths and names are given in the forms of json_forms.h; the fields' texts through the PC
// glyphs, as on the screen. The changes are read back from the list's spool and given to the
// sink as they are put into words, a buffer of 64 KiB at a time: the document is never
// held whole.
void WriteJsonDocument(const ChangeList& changes, const RunOutcome& outcome,
                       const ReportChoice& choice, const TextSink& sink);
// The same document as one text.
std::string JsonDocument(const ChangeList& changes, const RunOutcome& outcome,
                         const ReportChoice& choice);

// On a terminal, makes room for the line that a stopped run writes to standard error after
// the live screen (and after whatever follows it on standard output): the row below
// everything the screen shows is cleared (it shows text only when that is the last row) and
// the cursor put there, so that the terminal display draws it so. The rows after it are
// blank, so the line stands alone wherever it wraps.
void ClearRowForMessage(Screen& screen);

// The row below everything the screen shows and below its cursor, where what follows the
// live screen starts so as to overwrite none of it.
int RowBelowScreen(const Screen& screen);
// Whether anything follows the screen after a run: with --list, --json or in a dry run.
bool AnythingFollowsScreen(bool list, bool json, bool dry_run);

// The output after the run. Redirected: the screen dump, or the JSON document in its place.
// Live, the display's cursor is put on the row below the screen (RowBelowScreen) first.
// Then, without --json: with --list one line per change and the summary line, and in a dry
// run "Dry run: no file was changed." last. On a terminal, whatever follows the live screen
// (`screen`, as the run left it) starts on the row below everything it shows. Given to the
// sink a buffer at a time, as WriteJsonDocument does.
void WriteAfterRun(const Screen& screen, const ChangeList& changes, const RunOutcome& outcome,
                   const ReportChoice& choice, const TextSink& sink);
// The same output as one text.
std::string TextAfterRun(const Screen& screen, const ChangeList& changes, const RunOutcome& outcome,
                         const ReportChoice& choice);

}  // namespace usermaint
