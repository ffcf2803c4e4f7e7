// The budgets of the work in progress (messages and titles), by record name: the journey
// remembers each when its work starts and forgets it when the work has ended; the stop abandons
// them all when its grace runs out, and a last delivery left with nobody to answer abandons its
// own.
//
// Threads: any. Copies leave the lock, so that a budget is abandoned (which calls out) with no
// lock of the book held.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "callback/call_budget.h"

namespace qf {

class BudgetBook {
 public:
  void Remember(const std::string& name, std::shared_ptr<CallBudget> budget) {
    std::lock_guard lock(mutex_);
    budgets_[name] = std::move(budget);
  }
  void Forget(const std::string& name) {
    std::lock_guard lock(mutex_);
    budgets_.erase(name);
  }
  std::shared_ptr<CallBudget> Of(const std::string& name) {
    std::lock_guard lock(mutex_);
    const auto it = budgets_.find(name);
    return it != budgets_.end() ? it->second : nullptr;
  }
  std::vector<std::shared_ptr<CallBudget>> All() {
    std::vector<std::shared_ptr<CallBudget>> all;
    std::lock_guard lock(mutex_);
    all.reserve(budgets_.size());
    for (const auto& [name, budget] : budgets_) all.push_back(budget);
    return all;
  }
  bool empty() {
    std::lock_guard lock(mutex_);
    return budgets_.empty();
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<CallBudget>> budgets_;  // guarded by mutex_
};

}  // namespace qf
