// Recovery points: where a fatal error (fatal_error, stub/seams.h) or a run the user gave up
// (abandon, stub/host.h) unwinds to. The unwind is a __builtin_longjmp: it skips every frame in
// between and runs none of their clean-up, so whatever those frames hold open must be reachable
// from module state, where the code at the recovery point closes or frees it.
//
// Two points are ever in force:
// - The start-up point (main_routine, stub/main.cpp) is set before anything that can fail and
//   stays set for the whole program. An unwind to it ends the program at once; the teardown does
//   not run.
// - The run point (the extraction run, ui/dialog.cpp) is set around the archive walk. An unwind
//   to it ends the run as cancelled; the run's end closes a member's output file left open.
//
// The frames an unwind may cross:
// - During the package initialisation, up to the start-up point: the integrity check, the message
//   table, the configuration block, the disk request of a diskette set and its message boxes.
// - During a run, up to the run point: the walk, the member output, the inflater (whose tables
//   are released when the next stream starts), the disk requests and the cancel poll with the
//   message boxes they show. No system frame lies between them and the point, which is set in
//   the Setup button's handler.
// - Inside the main dialog but outside a run, up to the start-up point: no memory for the
//   password dialog's template (ui/password.cpp, its buffer or the inflater's tables). That unwind
//   crosses the main dialog's procedure and the system's modal loop of the dialog box
//   (DialogBoxIndirectParamA); the dialog is never ended, and the process exits right after.
#pragma once

// A recovery point.
struct RecoveryPoint {
  void *jb[5];
  RecoveryPoint *outer;
};
// The innermost point in force: set by RECOVERY_SET, given back to the outer one by
// recovery_leave; abandon unwinds to it.
extern RecoveryPoint *g_recovery;

// Makes rp the innermost recovery point. Evaluates to 0 when set and to non-zero when a later
// unwind has come back to it; the code that handles an unwind must call recovery_leave first.
// Must be used in the function that stays active while the recovery point is in force.
#define RECOVERY_SET(rp) ((rp).outer = g_recovery, g_recovery = &(rp), __builtin_setjmp((rp).jb))
inline void recovery_leave(RecoveryPoint *rp) {
  g_recovery = rp->outer;
}
