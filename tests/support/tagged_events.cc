/*
 * Collects the events that zel's logging hands to a log function in one process-wide list while a
 * guard object lives; a second guard would clear the first one's events.
 */
#include "support/tagged_events.h"

#include <stdarg.h>
#include <stdio.h>

#include <zel/logging.h>

namespace zel::test {
namespace {

std::vector<TaggedEvent>& recorded() {
  static std::vector<TaggedEvent> events;
  return events;
}

int record(int priority, const char* tag, void*, const char** names, const char* fmt,
           va_list ap) {
  TaggedEvent e{priority, tag != nullptr ? tag : "", {}, {}};
  for (const char** n = names; n != nullptr && *n != nullptr; ++n) e.names.push_back(*n);
  // Text beyond 1023 bytes is cut off.
  char text[1024];
  vsnprintf(text, sizeof text, fmt, ap);
  e.text = text;
  recorded().push_back(e);
  return 0;
}

}  // namespace

TaggedEvents::TaggedEvents() {
  recorded().clear();
  logging_register_logfunc(record);
  logging_set_mode(2);
}

TaggedEvents::~TaggedEvents() {
  // Logging ends in mode 1 with no function, whatever was set before.
  logging_set_mode(1);
  logging_register_logfunc(nullptr);
  recorded().clear();
}

const std::vector<TaggedEvent>& TaggedEvents::events() const { return recorded(); }
void TaggedEvents::clear() { recorded().clear(); }

}  // namespace zel::test
