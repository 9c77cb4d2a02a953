"""Checks the committed icons and chime byte by byte: the layouts the shell's
build, the Windows resource compiler, the web view and the operating systems
rely on. scripts/make-icons.sh runs the icon checks on what it has just
written."""

import os
import sys
import unittest

# Keep the source tree free of __pycache__ folders.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import binary_formats as bf  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..'))

PNG_RGBA = 6
MPEG_MONO = 3


def read(relative_path):
    with open(os.path.join(ROOT, relative_path), 'rb') as f:
        return f.read()


class IconFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.ico_bytes = read('shell/icons/icon.ico')
        cls.ico = bf.read_ico(cls.ico_bytes)

    def test_bundle_icon_has_the_four_sizes_in_order(self):
        self.assertEqual([(e.width, e.height) for e in self.ico],
                         [(16, 16), (32, 32), (128, 128), (256, 256)])
        for entry in self.ico:
            with self.subTest(size=entry.width):
                self.assertEqual((entry.color_count, entry.reserved, entry.planes, entry.bit_count),
                                 (0, 0, 1, 32))

    def test_images_follow_the_directory_without_gaps(self):
        offset = 6 + 16 * len(self.ico)
        for index, entry in enumerate(self.ico):
            with self.subTest(image=index):
                self.assertEqual(self.ico_bytes[offset:offset + len(entry.data)], entry.data)
                offset += len(entry.data)
        self.assertEqual(offset, len(self.ico_bytes))

    def test_small_sizes_are_32_bit_dibs_with_an_and_mask(self):
        for entry in self.ico[:3]:
            size = entry.width
            with self.subTest(size=size):
                header = bf.read_dib_header(entry.data)
                self.assertEqual((header.header_size, header.width, header.height, header.planes,
                                  header.bit_count, header.compression),
                                 (40, size, 2 * size, 1, 32, 0))
                mask_stride = (size + 31) // 32 * 4
                self.assertEqual(len(entry.data), 40 + size * size * 4 + mask_stride * size)

    def test_and_mask_marks_exactly_the_transparent_pixels(self):
        for entry in self.ico[:3]:
            size = entry.width
            rows = bf.dib_rgba_rows(entry.data, size)
            mask_stride = (size + 31) // 32 * 4
            mask = entry.data[40 + size * size * 4:]
            with self.subTest(size=size):
                for y in range(size):
                    mask_row = mask[(size - 1 - y) * mask_stride:(size - y) * mask_stride]
                    for x in range(size):
                        transparent = rows[y][x * 4 + 3] == 0
                        masked = bool(mask_row[x // 8] & (0x80 >> (x % 8)))
                        self.assertEqual(masked, transparent, f'pixel {x},{y}')

    def test_first_image_is_the_16x16_window_icon(self):
        # The shell copies these 1024 bytes, turned into RGBA rows, into the
        # window icon; a swapped channel order or upside-down rows would show
        # as a wrongly coloured or inverted icon.
        first = self.ico[0]
        rows = bf.dib_rgba_rows(first.data, 16)
        self.assertEqual(sum(len(r) for r in rows), 1024)
        edge = rows[8][0:4]             # left edge, middle row: the blue square
        r, g, b, a = edge
        self.assertEqual(a, 255)
        self.assertLess(r, g)
        self.assertLess(g, b)
        top_of_bell = rows[3][8 * 4:8 * 4 + 4]
        bottom_of_bell = rows[12][8 * 4:8 * 4 + 4]
        self.assertTrue(all(c > 200 for c in top_of_bell), top_of_bell)
        self.assertTrue(all(c > 200 for c in bottom_of_bell), bottom_of_bell)

    def test_256_image_is_an_rgba_png(self):
        header = bf.read_png_header(self.ico[3].data)
        self.assertEqual((header.width, header.height, header.bit_depth, header.color_type,
                          header.interlace), (256, 256, 8, PNG_RGBA, 0))

    def test_page_icon_is_one_256_png(self):
        client = bf.read_ico(read('src/icon_client.ico'))
        self.assertEqual(len(client), 1)
        self.assertEqual((client[0].width, client[0].planes, client[0].bit_count), (256, 1, 32))
        header = bf.read_png_header(client[0].data)
        self.assertEqual((header.width, header.height, header.bit_depth, header.color_type),
                         (256, 256, 8, PNG_RGBA))
        self.assertEqual(client[0].data, self.ico[3].data)

    def test_bundle_pngs(self):
        for name, size in (('32x32.png', 32), ('128x128.png', 128), ('128x128@2x.png', 256)):
            with self.subTest(name=name):
                header = bf.read_png_header(read('shell/icons/' + name))
                self.assertEqual((header.width, header.height, header.bit_depth, header.color_type),
                                 (size, size, 8, PNG_RGBA))

    def test_icns_holds_every_size(self):
        elements = dict(bf.read_icns(read('shell/icons/icon.icns')))
        # 16, 32 and 128 as 24-bit RGB with an 8-bit mask each, 256 as one
        # compressed image.
        for kind in ('is32', 's8mk', 'il32', 'l8mk', 'it32', 't8mk', 'ic08'):
            self.assertIn(kind, elements)
        self.assertEqual(len(elements['s8mk']), 16 * 16)
        self.assertEqual(len(elements['l8mk']), 32 * 32)
        self.assertEqual(len(elements['t8mk']), 128 * 128)


class ChimeFile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.mp3 = read('src/ding.mp3')
        cls.frames = bf.read_mp3_frames(cls.mp3)

    def test_starts_with_an_id3_tag_for_content_sniffing(self):
        # The shell serves embedded files by their content; an ID3 tag is the
        # unambiguous MP3 signature of the sniffing rules.
        self.assertEqual(self.mp3[:3], b'ID3')
        self.assertGreater(bf.id3v2_length(self.mp3), 10)

    def test_small_mono_stream(self):
        self.assertTrue(self.frames)
        for index, frame in enumerate(self.frames):
            with self.subTest(frame=index):
                self.assertEqual((frame.sample_rate, frame.channel_mode, frame.bitrate_kbps),
                                 (44100, MPEG_MONO, 64))
        self.assertLess(len(self.mp3), 16 * 1024)

    def test_lasts_about_one_second(self):
        # The spoken call starts 1.5 s after the chime; the chime must be
        # over by then. Each frame holds 1152 samples; the first is the
        # encoder's information frame.
        seconds = (len(self.frames) - 1) * 1152 / 44100
        self.assertGreater(seconds, 0.8)
        self.assertLess(seconds, 1.4)


if __name__ == '__main__':
    unittest.main()
