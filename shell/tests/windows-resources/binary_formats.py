"""Small readers for the binary files the shell ships: ICO, PNG and DIB
headers, ICNS, MP3 frames, and compiled Windows resources (.res) with their
version-information blocks.

The readers decode only what the checks need and raise ValueError on anything
malformed, so a broken file fails a test with a message instead of being
half-read."""

import struct
from dataclasses import dataclass, field

PNG_SIGNATURE = b'\x89PNG\r\n\x1a\n'


def unpack_from(fmt, data, offset):
    """struct.unpack_from that reports a truncated file as ValueError."""
    size = struct.calcsize(fmt)
    if offset < 0 or offset + size > len(data):
        raise ValueError(f'truncated: need {size} bytes at offset {offset}, file has {len(data)}')
    return struct.unpack_from(fmt, data, offset)


# --- ICO -------------------------------------------------------------------

@dataclass
class IconEntry:
    width: int          # 256 for a directory width byte of 0
    height: int
    color_count: int
    reserved: int
    planes: int
    bit_count: int
    data: bytes


def read_ico(data):
    """Returns the images of an ICO file in directory order."""
    reserved, kind, count = unpack_from('<HHH', data, 0)
    if reserved != 0 or kind != 1:
        raise ValueError(f'not an icon file (reserved {reserved}, type {kind})')
    entries = []
    for index in range(count):
        width, height, colors, res, planes, bits, size, offset = unpack_from(
            '<BBBBHHII', data, 6 + 16 * index)
        if offset + size > len(data):
            raise ValueError(f'image {index} runs past the end of the file')
        entries.append(IconEntry(width or 256, height or 256, colors, res, planes, bits,
                                 data[offset:offset + size]))
    return entries


# --- PNG -------------------------------------------------------------------

@dataclass
class PngHeader:
    width: int
    height: int
    bit_depth: int
    color_type: int     # 6 is 8-bit-per-channel RGBA when bit_depth is 8
    interlace: int


def read_png_header(data):
    if not data.startswith(PNG_SIGNATURE):
        raise ValueError('no PNG signature')
    length, chunk = unpack_from('>I4s', data, 8)
    if chunk != b'IHDR' or length != 13:
        raise ValueError('PNG does not start with IHDR')
    width, height, depth, color, _, _, interlace = unpack_from('>IIBBBBB', data, 16)
    return PngHeader(width, height, depth, color, interlace)


def png_chunk_types(data):
    read_png_header(data)
    types = []
    offset = 8
    while offset < len(data):
        length, chunk = unpack_from('>I4s', data, offset)
        types.append(chunk.decode('latin-1'))
        offset += 12 + length
    return types


# --- DIB (the BMP form of ICO images) ----------------------------------------

@dataclass
class DibHeader:
    header_size: int
    width: int
    height: int         # twice the image height in an icon: colour rows then mask rows
    planes: int
    bit_count: int
    compression: int


def read_dib_header(data):
    return DibHeader(*unpack_from('<IiiHHI', data, 0))


def dib_rgba_rows(data, size):
    """The pixels of a square 32-bit icon DIB as RGBA rows, top row first."""
    header = read_dib_header(data)
    start = header.header_size
    stride = size * 4
    rows = []
    for y in range(size):
        bgra = data[start + y * stride:start + (y + 1) * stride]
        rows.append(b''.join(bytes((bgra[x + 2], bgra[x + 1], bgra[x], bgra[x + 3]))
                             for x in range(0, stride, 4)))
    rows.reverse()
    return rows


# --- ICNS ------------------------------------------------------------------

def read_icns(data):
    """Returns the (type, payload) elements of an Apple icon family."""
    magic, total = unpack_from('>4sI', data, 0)
    if magic != b'icns' or total != len(data):
        raise ValueError(f'not an icon family or wrong length ({magic!r}, {total})')
    elements = []
    offset = 8
    while offset < total:
        kind, length = unpack_from('>4sI', data, offset)
        if length < 8 or offset + length > total:
            raise ValueError(f'bad element length {length} at {offset}')
        elements.append((kind.decode('latin-1'), data[offset + 8:offset + length]))
        offset += length
    return elements


# --- MP3 -------------------------------------------------------------------

MPEG1_LAYER3_BITRATES = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320]
MPEG1_SAMPLE_RATES = [44100, 48000, 32000]


@dataclass
class Mp3Frame:
    bitrate_kbps: int
    sample_rate: int
    channel_mode: int   # 3 is mono
    length: int


def id3v2_length(data):
    """Length of a leading ID3v2 tag, header included; 0 when there is none."""
    if not data.startswith(b'ID3'):
        return 0
    flags = data[5]
    size_bytes = data[6:10]
    if len(size_bytes) < 4 or any(b & 0x80 for b in size_bytes):
        raise ValueError('bad ID3v2 size')
    size = 0
    for b in size_bytes:
        size = (size << 7) | b
    footer = 10 if flags & 0x10 else 0
    return 10 + size + footer


def read_mp3_frames(data):
    """Walks the MPEG-1 Layer III frames that follow an optional ID3v2 tag."""
    offset = id3v2_length(data)
    frames = []
    while offset + 4 <= len(data):
        if data[offset:offset + 3] == b'TAG':
            break       # an ID3v1 tag closes the stream
        header, = unpack_from('>I', data, offset)
        if header >> 21 != 0x7FF:
            raise ValueError(f'no frame sync at offset {offset}')
        version = (header >> 19) & 3
        layer = (header >> 17) & 3
        if version != 3 or layer != 1:
            raise ValueError(f'frame at {offset} is not MPEG-1 Layer III')
        bitrate_index = (header >> 12) & 15
        rate_index = (header >> 10) & 3
        if bitrate_index in (0, 15) or rate_index == 3:
            raise ValueError(f'bad bit rate or sample rate in frame at {offset}')
        bitrate = MPEG1_LAYER3_BITRATES[bitrate_index]
        rate = MPEG1_SAMPLE_RATES[rate_index]
        padding = (header >> 9) & 1
        length = 144000 * bitrate // rate + padding
        frames.append(Mp3Frame(bitrate, rate, (header >> 6) & 3, length))
        offset += length
    if offset != len(data) and data[offset:offset + 3] != b'TAG':
        raise ValueError('the last frame is cut short')
    return frames


# --- Compiled Windows resources (.res) ---------------------------------------

RT_ICON = 3
RT_GROUP_ICON = 14
RT_VERSION = 16
RT_MANIFEST = 24


@dataclass
class Resource:
    type: object        # an int for an ordinal, a str for a name
    name: object
    language: int
    memory_flags: int
    data: bytes


def _read_name_or_ordinal(data, offset):
    first, = unpack_from('<H', data, offset)
    if first == 0xFFFF:
        ordinal, = unpack_from('<H', data, offset + 2)
        return ordinal, offset + 4
    end = offset
    while unpack_from('<H', data, end)[0] != 0:
        end += 2
    return data[offset:end].decode('utf-16-le'), end + 2


def _align4(offset):
    return (offset + 3) & ~3


def read_res(data):
    """Returns the resources of a 32-bit .res file, leaving out the empty
    entry that opens every such file."""
    resources = []
    offset = 0
    while offset < len(data):
        data_size, header_size = unpack_from('<II', data, offset)
        kind, cursor = _read_name_or_ordinal(data, offset + 8)
        name, cursor = _read_name_or_ordinal(data, cursor)
        cursor = _align4(cursor)
        _, memory_flags, language, _, _ = unpack_from('<IHHII', data, cursor)
        start = offset + header_size
        if start + data_size > len(data):
            raise ValueError(f'resource at {offset} runs past the end of the file')
        if not (offset == 0 and data_size == 0 and kind == 0 and name == 0):
            resources.append(Resource(kind, name, language, memory_flags,
                                      data[start:start + data_size]))
        offset = _align4(start + data_size)
    return resources


@dataclass
class GroupIconEntry:
    width: int
    height: int
    color_count: int
    reserved: int
    planes: int
    bit_count: int
    bytes_in_res: int
    icon_id: int


def read_group_icon(data):
    reserved, kind, count = unpack_from('<HHH', data, 0)
    if reserved != 0 or kind != 1:
        raise ValueError(f'not an icon group (reserved {reserved}, type {kind})')
    if len(data) != 6 + 14 * count:
        raise ValueError(f'icon group of {count} entries has {len(data)} bytes')
    entries = []
    for index in range(count):
        width, height, colors, res, planes, bits, size, icon_id = unpack_from(
            '<BBBBHHIH', data, 6 + 14 * index)
        entries.append(GroupIconEntry(width or 256, height or 256, colors, res, planes, bits,
                                      size, icon_id))
    return entries


@dataclass
class VersionBlock:
    key: str
    type: int           # 1 for text, 0 for binary
    value: bytes
    children: list = field(default_factory=list)

    def child(self, key):
        matches = [c for c in self.children if c.key == key]
        if len(matches) != 1:
            raise ValueError(f'{self.key!r} has {len(matches)} children named {key!r}')
        return matches[0]

    def text(self):
        """The value of a text entry, without its terminating NUL."""
        if self.type != 1:
            raise ValueError(f'{self.key!r} is not a text value')
        return self.value.decode('utf-16-le').split('\0', 1)[0]


def read_version_block(data, offset=0):
    """Reads one version-information block (VS_VERSIONINFO, StringFileInfo,
    StringTable, String, VarFileInfo or Var) and its children. Returns the
    block and the offset just past it."""
    length, value_length, kind = unpack_from('<HHH', data, offset)
    end = offset + length
    if length < 6 or end > len(data):
        raise ValueError(f'bad block length {length} at {offset}')
    key_end = offset + 6
    while unpack_from('<H', data, key_end)[0] != 0:
        key_end += 2
    key = data[offset + 6:key_end].decode('utf-16-le')
    cursor = _align4(key_end + 2)
    # A text value's length counts 16-bit characters, a binary one's bytes.
    value_bytes = value_length * 2 if kind == 1 else value_length
    value = data[cursor:cursor + value_bytes]
    if cursor + value_bytes > end:
        raise ValueError(f'value of {key!r} runs past its block')
    cursor = _align4(cursor + value_bytes)
    block = VersionBlock(key, kind, value)
    while cursor < end:
        child, cursor = read_version_block(data, cursor)
        block.children.append(child)
        cursor = _align4(cursor)
    return block, _align4(end)


@dataclass
class FixedFileInfo:
    signature: int
    struct_version: int
    file_version: tuple
    product_version: tuple
    file_flags_mask: int
    file_flags: int
    file_os: int
    file_type: int
    file_subtype: int
    file_date: int


def read_fixed_file_info(value):
    fields = unpack_from('<13I', value, 0)
    if len(value) != 52:
        raise ValueError(f'VS_FIXEDFILEINFO of {len(value)} bytes')

    def four_part(ms, ls):
        return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)

    return FixedFileInfo(fields[0], fields[1], four_part(fields[2], fields[3]),
                         four_part(fields[4], fields[5]), fields[6], fields[7], fields[8],
                         fields[9], fields[10], (fields[11] << 32) | fields[12])
