#include "abc/memory_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

memory_file& file_of(void* user)
{
    return *static_cast<memory_file*>(user);
}

sf_count_t vio_length(void* user)
{
    return static_cast<sf_count_t>(file_of(user).bytes.size());
}

// Past the end is allowed, as lseek allows it: the decoder's MPEG probe seeks
// there on data that is no MPEG, and should fail as unknown data; a write
// there fills the gap with zeros, as a file would read back.
sf_count_t vio_seek(sf_count_t offset, int whence, void* user)
{
    memory_file& m = file_of(user);
    const auto size = static_cast<sf_count_t>(m.bytes.size());
    const sf_count_t base = whence == SEEK_CUR ? m.pos : whence == SEEK_END ? size : 0;
    const sf_count_t to = base + offset;
    if (to < 0)
        return -1;
    m.pos = to;
    return m.pos;
}

sf_count_t vio_read(void* ptr, sf_count_t count, void* user)
{
    memory_file& m = file_of(user);
    const auto size = static_cast<sf_count_t>(m.bytes.size());
    const sf_count_t n = std::clamp<sf_count_t>(count, 0, std::max<sf_count_t>(size - m.pos, 0));
    std::copy_n(m.bytes.data() + m.pos, n, static_cast<std::uint8_t*>(ptr));
    m.pos += n;
    return n;
}

sf_count_t vio_write(const void* ptr, sf_count_t count, void* user)
{
    memory_file& m = file_of(user);
    if (count <= 0)
        return 0;
    const auto end = static_cast<std::size_t>(m.pos + count);
    if (end > m.written.size())
        m.written.resize(end);
    std::memcpy(m.written.data() + m.pos, ptr, static_cast<std::size_t>(count));
    m.bytes = m.written;
    m.pos += count;
    return count;
}

sf_count_t vio_refuse_write(const void*, sf_count_t, void*)
{
    return 0;
}

sf_count_t vio_tell(void* user)
{
    return file_of(user).pos;
}

} // namespace

sndfile_ptr open_memory_file(memory_file& file, int mode, SF_INFO& info)
{
    SF_VIRTUAL_IO vio{vio_length, vio_seek, vio_read,
                      mode == SFM_READ ? vio_refuse_write : vio_write, vio_tell};
    file.pos = 0;
    return sndfile_ptr(sf_open_virtual(&vio, mode, &info, &file));
}
