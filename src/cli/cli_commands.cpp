#include "cli/cli_command.h"

const CliCommand* const kCliCommands[] = {
    &kDecodeCommand,    &kPortsCommand,      &kHalloCommand,    &kSearchCommand,     &kScanPrimaryCommand,
    &kReadCommand,      &kReadBusCommand,    &kHistoryCommand,  &kHealthCommand,     &kDiagnoseCommand,
    &kSetAddressCommand, &kSetBaudCommand,   &kSetOffsetCommand, &kSetSensorCommand, &kResetCommand,
    &kSetTimeCommand,   &kSendCommand,       &kSurveyCommand,   &kCheckCommand,      &kAssignCommand,
};
const int kCliCommandCount = static_cast<int>(std::size(kCliCommands));
