"""Reads the resources of a 32-bit Windows executable (PE) with the standard library
alone: the resource directory, icon groups decoded to 16x16 pixel grids, and the
string table. The end-to-end tests take their expected tray images and tooltip lines
from the executable under test, and the tray benchmark sums its resource data.
"""
import struct

RT_ICON = 3
RT_STRING = 6
RT_GROUP_ICON = 14

# The standard 16-colour palette, used when an icon image carries no palette of its own.
VGA_PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
    (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
    (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]


class PeError(Exception):
    pass


def _sections(data):
    if data[:2] != b'MZ':
        raise PeError('not an MZ executable')
    pe = struct.unpack_from('<I', data, 0x3C)[0]
    if data[pe:pe + 4] != b'PE\0\0':
        raise PeError('no PE signature')
    nsect, = struct.unpack_from('<H', data, pe + 6)
    opt_size, = struct.unpack_from('<H', data, pe + 20)
    opt = pe + 24
    magic, = struct.unpack_from('<H', data, opt)
    if magic != 0x10B:
        raise PeError('not a 32-bit (PE32) image')
    res_rva, res_size = struct.unpack_from('<II', data, opt + 96 + 2 * 8)
    sections = []
    for i in range(nsect):
        off = opt + opt_size + 40 * i
        name = data[off:off + 8].rstrip(b'\0').decode('latin-1')
        vsize, vaddr, rawsize, rawptr = struct.unpack_from('<IIII', data, off + 8)
        sections.append((name, vaddr, max(vsize, rawsize), rawptr, rawsize))
    return res_rva, res_size, sections


def _rva_to_offset(sections, rva):
    for _name, vaddr, size, rawptr, _rawsize in sections:
        if vaddr <= rva < vaddr + size:
            return rawptr + (rva - vaddr)
    raise PeError('address 0x%x outside every section' % rva)


def read_resources(path):
    """Every resource of the executable as {(type, name, language): bytes}. Numeric
    types and names are ints, named ones are str."""
    with open(path, 'rb') as f:
        data = f.read()
    res_rva, res_size, sections = _sections(data)
    if res_rva == 0:
        return {}
    base = _rva_to_offset(sections, res_rva)

    def entries(dir_off):
        _chars, _stamp, _maj, _min, n_named, n_ids = struct.unpack_from('<IIHHHH', data, base + dir_off)
        for i in range(n_named + n_ids):
            name, target = struct.unpack_from('<II', data, base + dir_off + 16 + 8 * i)
            if name & 0x80000000:
                noff = base + (name & 0x7FFFFFFF)
                length, = struct.unpack_from('<H', data, noff)
                key = data[noff + 2:noff + 2 + 2 * length].decode('utf-16-le')
            else:
                key = name
            yield key, target

    result = {}
    for rtype, t1 in entries(0):
        for rname, t2 in entries(t1 & 0x7FFFFFFF):
            for lang, t3 in entries(t2 & 0x7FFFFFFF):
                if t3 & 0x80000000:
                    raise PeError('resource tree deeper than three levels')
                rva, size, _cp, _res = struct.unpack_from('<IIII', data, base + t3)
                off = _rva_to_offset(sections, rva)
                result[(rtype, rname, lang)] = data[off:off + size]
    return result


def resource_directory_size(path):
    """Size in bytes of the image's resource directory entry (the whole .rsrc data)."""
    with open(path, 'rb') as f:
        data = f.read()
    return _sections(data)[1]


def find(resources, rtype, name):
    for (t, n, _lang), blob in resources.items():
        if t == rtype and n == name:
            return blob
    return None


def decode_icon_image(blob):
    """A DIB icon image as (width, height, rows) where rows[y][x] is (r, g, b, opaque),
    top row first."""
    hsize, width, height2, _planes, bpp = struct.unpack_from('<IiiHH', blob, 0)
    compression, = struct.unpack_from('<I', blob, 16)
    clr_used, = struct.unpack_from('<I', blob, 32)
    if blob[:4] == b'\x89PNG' or compression not in (0, 3):
        raise PeError('compressed icon images are not supported')
    height = height2 // 2
    pos = hsize
    palette = []
    if bpp <= 8:
        count = clr_used or (1 << bpp)
        for i in range(count):
            b, g, r, _ = blob[pos + 4 * i:pos + 4 * i + 4]
            palette.append((r, g, b))
        pos += 4 * count
    xor_stride = ((width * bpp + 31) // 32) * 4
    and_stride = ((width + 31) // 32) * 4
    xor_off = pos
    and_off = xor_off + xor_stride * height
    rows = []
    for y in range(height):
        src = height - 1 - y  # DIB rows are stored bottom-up
        row = []
        for x in range(width):
            line = xor_off + src * xor_stride
            if bpp == 32:
                b, g, r, _a = blob[line + 4 * x:line + 4 * x + 4]
                rgb = (r, g, b)
            elif bpp == 24:
                b, g, r = blob[line + 3 * x:line + 3 * x + 3]
                rgb = (r, g, b)
            else:
                bit = x * bpp
                byte = blob[line + bit // 8]
                index = (byte >> (8 - bpp - bit % 8)) & ((1 << bpp) - 1)
                rgb = palette[index]
            mask_byte = blob[and_off + src * and_stride + x // 8]
            transparent = (mask_byte >> (7 - x % 8)) & 1
            row.append((rgb[0], rgb[1], rgb[2], not transparent))
        rows.append(row)
    return width, height, rows


def group_entries(resources, group_id):
    """The images of an icon group as a list of (width, height, bpp, icon id)."""
    blob = find(resources, RT_GROUP_ICON, group_id)
    if blob is None:
        raise PeError('no icon group %s' % group_id)
    _res, _type, count = struct.unpack_from('<HHH', blob, 0)
    out = []
    for i in range(count):
        w, h, _colors, _r, _planes, bpp, _size, icon_id = struct.unpack_from('<BBBBHHIH', blob, 6 + 14 * i)
        out.append((w or 256, h or 256, bpp, icon_id))
    return out


def group_icon_16(resources, group_id):
    """The 16x16 image of an icon group: rows[y][x] = (r, g, b, opaque)."""
    for w, h, _bpp, icon_id in group_entries(resources, group_id):
        if w == 16 and h == 16:
            blob = find(resources, RT_ICON, icon_id)
            if blob is None:
                raise PeError('icon group %s names missing icon %s' % (group_id, icon_id))
            return decode_icon_image(blob)[2]
    raise PeError('icon group %s has no 16x16 image' % group_id)


def strings(resources):
    """The string table as {id: text}. Block n holds the strings (n-1)*16 to n*16-1."""
    table = {}
    for (t, block, _lang), blob in resources.items():
        if t != RT_STRING or not isinstance(block, int):
            continue
        pos = 0
        for i in range(16):
            length, = struct.unpack_from('<H', blob, pos)
            pos += 2
            if length:
                table[(block - 1) * 16 + i] = blob[pos:pos + 2 * length].decode('utf-16-le')
            pos += 2 * length
    return table
