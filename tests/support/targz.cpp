/*
 * Builds archive members as plain values and writes them through libarchive without checking names
 * or link targets, so a test can produce entries an ordinary packer would refuse. The helpers fill
 * in a Member, and make_targz turns each one into a header followed by its data.
 */
#include "support/targz.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/sysmacros.h>

#include <gtest/gtest.h>

namespace test_support {

// The header spells this number out so that its users need not include libarchive; the assertion
// keeps the two equal.
static_assert(AE_IFREG == 0100000, "the default member type is a regular file");

Member file(std::string name, std::string data, mode_t perm, time_t mtime) {
  Member m;
  m.name = std::move(name);
  m.data = std::move(data);
  m.perm = perm;
  m.mtime = mtime;
  return m;
}
Member symlink_to(std::string name, std::string target) {
  Member m;
  m.name = std::move(name);
  m.type = AE_IFLNK;
  m.perm = 0777;
  m.link = std::move(target);
  return m;
}
Member hard_link_to(std::string name, std::string target) {
  Member m;
  m.name = std::move(name);
  m.link = std::move(target);
  m.hard = true;
  return m;
}
Member special(std::string name, mode_t type) {
  Member m;
  m.name = std::move(name);
  m.type = type;
  return m;
}

// ASSERT_EQ needs a void function and leaves only this one, so the caller carries on after a
// failed open.
void make_targz(const std::string& path, const std::vector<Member>& members) {
  struct archive* a = archive_write_new();
  archive_write_set_format_gnutar(a);
  archive_write_add_filter_gzip(a);
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  for (const auto& m : members) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    archive_entry_set_filetype(e, m.type);
    archive_entry_set_perm(e, m.perm);
    archive_entry_set_mtime(e, m.mtime, 0);
    if (m.type == AE_IFLNK) archive_entry_set_symlink(e, m.link.c_str());
    if (m.hard) archive_entry_set_hardlink(e, m.link.c_str());
    // Links and special files carry no data; a non-zero size would make a reader take the next
    // header for content.
    archive_entry_set_size(e, m.type == AE_IFREG && !m.hard ? static_cast<la_int64_t>(m.data.size()) : 0);
    if (m.type == AE_IFCHR) archive_entry_set_rdev(e, makedev(1, 3));
    archive_write_header(a, e);
    if (!m.data.empty()) archive_write_data(a, m.data.data(), m.data.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

}  // namespace test_support
