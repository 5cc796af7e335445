// The usage-report calls (UT...), kept entirely on this machine: the opt-in answer lives in a file of
// the per-user state folder, and sessions, data groups and events are appended as lines to a local
// file. Nothing is ever transmitted.
//
// Contract
// - Any thread; one process-wide lock serialises the calls, none blocks beyond a file append.
// - UTInitialize names the product whose files are used: "<state>/usage-report/<code>/opt-in" and
//   ".../report.log" (folders 0700, or the user's own private ones a link leads to; files 0600,
//   never through a link). Before it, nothing is decided and no session opens.
// - UTGetOptIn answers 1 (agreed), 0 (declined) or -1 (not decided yet). A session opens only after
//   the user agreed; UTStartSession leaves the handle 0 otherwise. Calls with a handle that is not
//   open do nothing and answer -1.
// - Texts are written as given (8-bit), with tabs, line ends and other control bytes replaced, so a
//   value can never start a line of its own.
#pragma once

#include <cstdint>

using UTSessionHandle = uint32_t;

int UTInitialize(const char* productCode, int flags, const char* frameworksFolder);
int UTGetOptIn();
int UTSetOptIn(int optIn);
int UTStartSession(UTSessionHandle* session, const char* productCode, const char* productName,
                   const char* applicationVersion, const char* buildVersion, const char* language);
int UTNewDataGroup(UTSessionHandle session, const char* event, const char* category, const char* group,
                   int32_t* groupId, int reserved1, int reserved2);
int UTAddToGroup(UTSessionHandle session, int32_t groupId, const char* key, const char* value);
int UTLogEvent(UTSessionHandle session, const char* event, const char* category, const char* name, int reserved1,
               int reserved2);
int UTCloseSession(UTSessionHandle* session);

// The folder of the initialised product's files (empty before UTInitialize); for tests and tools.
const char* UTReportFolder();
