// Records the tagged events that the library logs while an instance lives.
#ifndef ZEL_TESTS_SUPPORT_TAGGED_EVENTS_H
#define ZEL_TESTS_SUPPORT_TAGGED_EVENTS_H

#include <string>
#include <vector>

namespace zel::test {

struct TaggedEvent {
  int priority;
  std::string tag;
  std::vector<std::string> names;
  std::string text;
};

class TaggedEvents {
 public:
  TaggedEvents();   // registers the log function and turns on mode 2
  ~TaggedEvents();  // restores mode 1 and no log function
  const std::vector<TaggedEvent>& events() const;
  void clear();
};

}  // namespace zel::test

#endif  // ZEL_TESTS_SUPPORT_TAGGED_EVENTS_H
