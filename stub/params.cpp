// The parameter block itself. It lives in initialised data so that the builder can patch it in
// the file; readers go through g_params, a volatile view, so that no value the block had at link
// time is ever folded into the code.
#include "stub/params.h"

__attribute__((used, section(".data")))
StubParams g_params_block = {{STUB_SIG_BYTES}, 0, 0, 0, 0, 0, 0, {0}, 0, 7};

volatile StubParams *const g_params = &g_params_block;
