#pragma once
// The tarvel-cli commands. Each takes the words after the command name and returns the
// process exit status: 0 done, 1 the operation failed, 2 bad usage or bad input.

#include <string>
#include <vector>

namespace tarvel::cli {

using Args = std::vector<std::string>;

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

int CmdMedia(const Args& args);
int CmdInfo(const Args& args);
int CmdClear(const Args& args);
int CmdRecover(const Args& args);
int CmdMark(const Args& args);
int CmdList(const Args& args);
int CmdDump(const Args& args);
int CmdBattery(const Args& args);
int CmdSlots(const Args& args);
int CmdDeleteLast(const Args& args);
int CmdConvert(const Args& args);
int CmdFinish(const Args& args);
int CmdVerify(const Args& args);

}  // namespace tarvel::cli
