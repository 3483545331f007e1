/*
 * Builds the fixed reminder of the inline codes and the stretch board by joining the message
 * prefix, one constant paragraph and the version stamp. The paragraph is a plain literal that
 * spells out codes, verbs and limits by hand, so a change to any of them elsewhere does not reach
 * the agent until the wording here is edited too.
 */
#include "education.hpp"

#include "prefix.hpp"
#include "report.hpp"
#include "text.hpp"

namespace kelto {

namespace {

// One line, seven sentences: the ping, the two steering codes and the reach
// of the done code, the sender, the board, classifying, retiring.
// Follows the message prefix.
constexpr std::string_view PARAGRAPH =
    " is pacing this endpoint: if you go idle for >60s a ping will nudge you back. "
    "Steer it with inline codes — emit `!!done!!` when you're blocked on a human, or `!!wait=m!!` "
    "when you're waiting on a peer or a task with an ETA (m minutes). "
    "`!!done!!` covers this idle stretch only: anything that puts you back to work — a peer "
    "message included — re-arms the pacing, so re-emit it if you are still blocked. "
    "Every message your kelto sends arrives from `KELTO-0` — that sender is this shell, never a "
    "fellow agent. "
    "kelto also keeps one stretch board: the live stretch runs until you classify it, each "
    "`!!wait=m!!` marks a checkpoint (`:1`, `:2`, … — `:0` is its start), and when a quiet "
    "stretch of ≥60s ends you get the board: its stretch id and each checkpoint's time since it "
    "was marked. "
    "Classify a recurring kind of wait by its checkpoint — `!!classify=<id>-<sub>:<name>!!` "
    "(snake_case name) — and kelto folds that checkpoint's shown time into the class's running "
    "average (kept across restarts) and starts a fresh stretch. "
    "Retire classes you no longer track with `hox shell cmd KELTO-0 retire \"<names>\"` "
    "(space-separated, CLI only).";

}  // namespace

// Nothing is inserted between the three pieces: the paragraph's own leading space parts it from
// the prefix, and it ends at a full stop, so any gap before the version must come from the stamp
// itself.
std::string education_text() {
  std::string text(KELTO_PREFIX);
  text += PARAGRAPH;
  text += version_stamp();
  return text;
}

}  // namespace kelto
