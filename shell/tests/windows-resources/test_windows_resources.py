"""Compiles shell/windows/vorlane.rc with the MinGW resource compiler and
reads the compiled .res back, checking every resource the Windows executable
carries: the icon group, the version information and the manifest.

Usage: test_windows_resources.py --windres PATH --preprocessor PATH
                                 --output FILE.res [unittest arguments]"""

import argparse
import os
import struct
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ElementTree

# Keep the source tree free of __pycache__ folders.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import binary_formats as bf  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..'))
RC_DIR = os.path.join(ROOT, 'shell', 'windows')

EN_US = 1033
APPLICATION_ICON = 32512
VS_VERSION_INFO = 1
MANIFEST_ID = 1
VS_FIXEDFILEINFO_SIGNATURE = 0xFEEF04BD
VOS_NT_WINDOWS32 = 0x00040004
VFT_APP = 1
ASM_V1 = '{urn:schemas-microsoft-com:asm.v1}'

options = None


def read(path):
    with open(path, 'rb') as f:
        return f.read()


def compile_resources():
    # The script needs no SDK headers, so the host's C preprocessor serves
    # where MinGW's gcc is not installed.
    subprocess.run([options.windres, f'--preprocessor={options.preprocessor}',
                    '--preprocessor-arg=-xc', '--preprocessor-arg=-DRC_INVOKED',
                    '-I', RC_DIR, '-O', 'res', '-i', os.path.join(RC_DIR, 'vorlane.rc'),
                    '-o', options.output], check=True, cwd=RC_DIR)
    return bf.read_res(read(options.output))


class CompiledResources(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.resources = compile_resources()
        cls.icon_file = bf.read_ico(read(os.path.join(ROOT, 'shell', 'icons', 'icon.ico')))

    def find(self, kind, name):
        matches = [r for r in self.resources if r.type == kind and r.name == name]
        self.assertEqual(len(matches), 1, f'resources of type {kind}, name {name}')
        return matches[0]

    def group(self):
        return bf.read_group_icon(self.find(bf.RT_GROUP_ICON, APPLICATION_ICON).data)

    def version(self):
        block, _ = bf.read_version_block(self.find(bf.RT_VERSION, VS_VERSION_INFO).data)
        return block

    def test_only_the_icon_version_and_manifest_resources_in_english(self):
        icon_ids = {entry.icon_id for entry in self.group()}
        expected = {(bf.RT_ICON, icon_id) for icon_id in icon_ids}
        expected |= {(bf.RT_GROUP_ICON, APPLICATION_ICON), (bf.RT_VERSION, VS_VERSION_INFO),
                     (bf.RT_MANIFEST, MANIFEST_ID)}
        self.assertEqual(len(self.resources), len(expected))
        self.assertEqual({(r.type, r.name) for r in self.resources}, expected)
        for resource in self.resources:
            with self.subTest(type=resource.type, name=resource.name):
                self.assertEqual(resource.language, EN_US)

    def test_icon_group_lists_16_32_128_as_dibs_and_256_as_png(self):
        group = self.group()
        self.assertEqual([(e.width, e.height) for e in group],
                         [(16, 16), (32, 32), (128, 128), (256, 256)])
        for entry, source in zip(group, self.icon_file):
            with self.subTest(size=entry.width):
                self.assertEqual((entry.color_count, entry.reserved, entry.planes, entry.bit_count),
                                 (0, 0, 1, 32))
                image = self.find(bf.RT_ICON, entry.icon_id).data
                self.assertEqual(entry.bytes_in_res, len(image))
                self.assertEqual(image, source.data)
                if entry.width == 256:
                    png = bf.read_png_header(image)
                    self.assertEqual((png.width, png.height), (256, 256))
                else:
                    dib = bf.read_dib_header(image)
                    self.assertEqual((dib.width, dib.height, dib.bit_count, dib.compression),
                                     (entry.width, 2 * entry.width, 32, 0))

    def test_fixed_version_fields(self):
        root = self.version()
        self.assertEqual((root.key, root.type), ('VS_VERSION_INFO', 0))
        info = bf.read_fixed_file_info(root.value)
        self.assertEqual(info.signature, VS_FIXEDFILEINFO_SIGNATURE)
        self.assertEqual(info.struct_version, 0x00010000)
        self.assertEqual(info.file_version, (0, 1, 0, 0))
        self.assertEqual(info.product_version, (0, 1, 0, 0))
        self.assertEqual(info.file_flags_mask, 0x3F)
        self.assertEqual(info.file_flags, 0)
        self.assertEqual(info.file_os, VOS_NT_WINDOWS32)
        self.assertEqual(info.file_type, VFT_APP)
        self.assertEqual(info.file_subtype, 0)
        self.assertEqual(info.file_date, 0)

    def test_one_neutral_unicode_string_table_with_exactly_these_strings(self):
        root = self.version()
        self.assertEqual([c.key for c in root.children], ['StringFileInfo', 'VarFileInfo'])
        tables = root.child('StringFileInfo').children
        self.assertEqual([t.key for t in tables], ['000004b0'])
        strings = {s.key: s.text() for s in tables[0].children}
        self.assertEqual(len(strings), len(tables[0].children), 'a string appears twice')
        self.assertEqual(strings, {
            'CompanyName': 'com',
            'FileDescription': 'vorlane',
            'FileVersion': '0.1.0',
            'ProductName': 'vorlane',
            'ProductVersion': '0.1.0',
        })

    def test_translation_is_neutral_language_code_page_1200(self):
        variables = self.version().child('VarFileInfo').children
        self.assertEqual([v.key for v in variables], ['Translation'])
        self.assertEqual(variables[0].type, 0)
        self.assertEqual(variables[0].value, struct.pack('<HH', 0, 1200))

    def test_manifest_holds_only_the_common_controls_dependency(self):
        data = self.find(bf.RT_MANIFEST, MANIFEST_ID).data
        self.assertEqual(data, read(os.path.join(RC_DIR, 'vorlane.exe.manifest')))
        assembly = ElementTree.fromstring(data)
        self.assertEqual(assembly.tag, ASM_V1 + 'assembly')
        self.assertEqual(assembly.attrib, {'manifestVersion': '1.0'})
        # Every element of the document: any DPI awareness, requested
        # execution level or supported-OS list would add elements here.
        self.assertEqual([e.tag for e in assembly.iter()],
                         [ASM_V1 + name for name in
                          ('assembly', 'dependency', 'dependentAssembly', 'assemblyIdentity')])
        identity = assembly.find(f'{ASM_V1}dependency/{ASM_V1}dependentAssembly/{ASM_V1}assemblyIdentity')
        self.assertEqual(identity.attrib, {
            'type': 'win32',
            'name': 'Microsoft.Windows.Common-Controls',
            'version': '6.0.0.0',
            'processorArchitecture': '*',
            'publicKeyToken': '6595b64144ccf1df',
            'language': '*',
        })


if __name__ == '__main__':
    parser = argparse.ArgumentParser()
    parser.add_argument('--windres', default='x86_64-w64-mingw32-windres')
    parser.add_argument('--preprocessor', default='cpp')
    parser.add_argument('--output', required=True)
    options, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
