// The one writer of RE name lists: 85-byte entries, each a hostname formed
// with a size of 85.  A name that did not fit is kept truncated and still
// counted; an entry whose forming failed otherwise is not written.
#ifndef ZEL_TOPOLOGY_NAME_LIST_H
#define ZEL_TOPOLOGY_NAME_LIST_H

#include <errno.h>
#include <stddef.h>
#include <string.h>

#include <zel/hostname.h>

namespace zel::topology {

using NameEntry = zel_name_entry_t;

class NameList {
 public:
  explicit NameList(NameEntry* list) : list_(list) {}

  // Calls FORM(buffer, &size, args...) for the next entry.
  template <typename Form, typename... Args>
  void add(Form form, Args... args) {
    size_t size = ZEL_HOSTNAME_LIST_ENTRY_SIZE;
    errno = 0;
    if (form(list_[count_], &size, args...) == 0 || errno == ERANGE) ++count_;
  }

  // Appends a finished name.
  void add_text(const char* name) {
    strncpy(list_[count_], name, ZEL_HOSTNAME_LIST_ENTRY_SIZE - 1);
    list_[count_][ZEL_HOSTNAME_LIST_ENTRY_SIZE - 1] = '\0';
    ++count_;
  }

  // Takes over N entries that another lister wrote at next().
  void adopt(int n) {
    if (n > 0) count_ += n;
  }

  NameEntry* next() { return list_ + count_; }
  int count() const { return count_; }

 private:
  NameEntry* list_;
  int count_ = 0;
};

}  // namespace zel::topology

#endif  // ZEL_TOPOLOGY_NAME_LIST_H
