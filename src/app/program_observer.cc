/*
 * Translates how a transfer ended into the five outcomes that the metrics and status page count,
 * and names each outcome for labels.
 */
#include "app/program_observer.h"

#include <array>

namespace qf {

std::string_view NameOf(OutsideOutcome outcome) {
  static constexpr std::array<std::string_view, 5> kNames = {"ok", "http error", "timeout",
                                                             "cancelled", "failed"};
  // The names follow the enum's order, so each value indexes its own name.
  return kNames[static_cast<size_t>(outcome)];
}

OutsideOutcome OutsideOutcomeOf(TransferOutcome outcome, long status) {
  switch (outcome) {
    case TransferOutcome::kOk:
      // A completed transfer with status 400 or more, such as 404, is an HTTP error; 399 counts as
      // ok.
      return status >= 400 ? OutsideOutcome::kHttpError : OutsideOutcome::kOk;
    case TransferOutcome::kTimedOut:
      return OutsideOutcome::kTimeout;
    case TransferOutcome::kCancelled:
      return OutsideOutcome::kCancelled;
    // Any other transfer outcome counts as failed.
    default:
      return OutsideOutcome::kFailed;
  }
}

}  // namespace qf
