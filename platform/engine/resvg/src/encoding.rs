//! Documents in the encodings real files use, as UTF-8 (the only one the XML reader takes):
//! UTF-16 by its byte-order mark or its first characters, and the single-byte encodings older
//! editors declare (Western, Central European and Cyrillic). Anything else must already be UTF-8.

use std::borrow::Cow;

/// Windows-1252's characters at 0x80 to 0x9F; ISO-8859-1 has control characters there.
const WINDOWS_1252_HIGH: [u16; 32] = [
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D,
    0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A,
    0x0153, 0x009D, 0x017E, 0x0178,
];

fn utf16(bytes: &[u8], big_endian: bool) -> Option<String> {
    let units = bytes.chunks_exact(2).map(|pair| {
        if big_endian {
            u16::from_be_bytes([pair[0], pair[1]])
        } else {
            u16::from_le_bytes([pair[0], pair[1]])
        }
    });
    char::decode_utf16(units).collect::<Result<String, _>>().ok()
}

/// The encoding named in an XML declaration at the very start, lower-cased.
fn declared(bytes: &[u8]) -> Option<String> {
    let head = &bytes[..bytes.len().min(256)];
    let end = head.windows(2).position(|w| w == b"?>")?;
    let declaration = std::str::from_utf8(&head[..end]).ok()?;
    let declaration = declaration.strip_prefix("<?xml")?;
    let at = declaration.find("encoding")?;
    let rest = declaration[at + "encoding".len()..].trim_start().strip_prefix('=')?.trim_start();
    let quote = rest.chars().next().filter(|c| *c == '"' || *c == '\'')?;
    let value = &rest[1..];
    Some(value[..value.find(quote)?].to_ascii_lowercase())
}

fn with_high_half(bytes: &[u8], high: &[u16; 128]) -> String {
    bytes
        .iter()
        .map(|&b| match b {
            0x80.. => char::from_u32(u32::from(high[usize::from(b - 0x80)])).unwrap_or('\u{fffd}'),
            _ => char::from(b),
        })
        .collect()
}

fn single_byte(bytes: &[u8], windows: bool) -> String {
    bytes
        .iter()
        .map(|&b| match b {
            0x80..=0x9f if windows => char::from_u32(u32::from(WINDOWS_1252_HIGH[usize::from(b - 0x80)])).unwrap_or('\u{fffd}'),
            _ => char::from(b),
        })
        .collect()
}

pub fn to_utf8(bytes: &[u8]) -> Option<Cow<'_, str>> {
    match bytes {
        [0xef, 0xbb, 0xbf, rest @ ..] => return std::str::from_utf8(rest).ok().map(Cow::Borrowed),
        [0xff, 0xfe, rest @ ..] => return utf16(rest, false).map(Cow::Owned),
        [0xfe, 0xff, rest @ ..] => return utf16(rest, true).map(Cow::Owned),
        // "<?" without a byte-order mark.
        [b'<', 0, b'?', 0, ..] => return utf16(bytes, false).map(Cow::Owned),
        [0, b'<', 0, b'?', ..] => return utf16(bytes, true).map(Cow::Owned),
        _ => {}
    }
    if let Ok(text) = std::str::from_utf8(bytes) {
        return Some(Cow::Borrowed(text));
    }
    let name = declared(bytes)?;
    match name.as_str() {
        "iso-8859-1" | "latin1" | "latin-1" | "iso_8859-1" | "l1" => Some(Cow::Owned(single_byte(bytes, false))),
        "windows-1252" | "cp1252" | "us-ascii" | "ascii" => Some(Cow::Owned(single_byte(bytes, true))),
        other => crate::codepages::high_half(other).map(|high| Cow::Owned(with_high_half(bytes, high))),
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn documents_become_utf8() {
        let le: Vec<u8> = [0xff, 0xfe].into_iter().chain("<svg>é</svg>".encode_utf16().flat_map(u16::to_le_bytes)).collect();
        let be: Vec<u8> = "<?xml version='1.0'?><a/>".encode_utf16().flat_map(u16::to_be_bytes).collect();
        let cases: &[(&[u8], Option<&str>)] = &[
            (b"<svg/>", Some("<svg/>")),
            (b"\xef\xbb\xbf<svg/>", Some("<svg/>")),
            (&le, Some("<svg>\u{e9}</svg>")),
            (&be, Some("<?xml version='1.0'?><a/>")),
            (b"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><t>\xe9</t>", Some("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><t>\u{e9}</t>")),
            (b"<?xml version='1.0' encoding='windows-1252'?><t>\x80</t>", Some("<?xml version='1.0' encoding='windows-1252'?><t>\u{20ac}</t>")),
            (b"<?xml version='1.0' encoding='Windows-1251'?><t>\xcf\xf0\xe8</t>", Some("<?xml version='1.0' encoding='Windows-1251'?><t>\u{41f}\u{440}\u{438}</t>")),
            (b"<?xml version='1.0' encoding='shift_jis'?><t>\x82\xa0</t>", None),
            (b"<svg>\xff</svg>", None),
            (&[0xff, 0xfe, 0x00, 0xd8], None), // a lone surrogate
        ];
        for (bytes, expected) in cases {
            assert_eq!(to_utf8(bytes).as_deref(), *expected, "{bytes:?}");
        }
    }
}
