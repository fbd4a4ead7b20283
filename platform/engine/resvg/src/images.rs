//! Images a document embeds. Only `data:` URLs resolve, never a file or a network address. The
//! format is told by the bytes themselves first (a JPEG labelled as anything, or as nothing,
//! still draws), by the label after that. Embedded SVG documents, compressed or not, go through
//! the same limits as the document itself, and all of them together inflate to at most one
//! document's worth. A PNG drawn in several places is decoded once while the document is read
//! (see `Repeats`).

use std::collections::HashMap;
use std::hash::{DefaultHasher, Hasher};
use std::io::{Read, Write};
use std::sync::atomic::{AtomicUsize, Ordering};
use std::sync::{Arc, Mutex};

use usvg::{ImageHrefResolver, ImageKind, Options, Resolvers};

use crate::MAX_DOCUMENT_BYTES;

#[derive(PartialEq, Eq, Debug)]
enum Format {
    Png,
    Jpeg,
    Gif,
    Webp,
    Bmp,
    Ico,
    Gzip,
}

fn sniff(data: &[u8]) -> Option<Format> {
    if data.starts_with(b"\x89PNG\r\n\x1a\n") {
        Some(Format::Png)
    } else if data.starts_with(&[0xff, 0xd8, 0xff]) {
        Some(Format::Jpeg)
    } else if data.starts_with(b"GIF87a") || data.starts_with(b"GIF89a") {
        Some(Format::Gif)
    } else if data.len() >= 12 && &data[0..4] == b"RIFF" && &data[8..12] == b"WEBP" {
        Some(Format::Webp)
    } else if data.starts_with(b"BM") && data.len() > 26 {
        Some(Format::Bmp)
    } else if data.starts_with(&[0, 0, 1, 0]) && data.len() > 6 {
        Some(Format::Ico)
    } else if data.starts_with(&[0x1f, 0x8b]) {
        Some(Format::Gzip)
    } else {
        None
    }
}

/// Inflates a gzip stream into at most `limit` bytes; None when it is corrupt or larger.
pub fn inflate_bounded(data: &[u8], limit: usize) -> Option<Vec<u8>> {
    let mut out = Vec::new();
    let decoder = flate2::read::GzDecoder::new(data);
    decoder.take(limit as u64 + 1).read_to_end(&mut out).ok()?;
    (out.len() <= limit).then_some(out)
}

/// Decoded PNG bytes kept as a plain copy, for one image and for all of a document's.
const MAX_PLAIN_IMAGE: usize = 32 << 20;
const MAX_PLAIN_TOTAL: usize = 64 << 20;
/// A plain copy is made only of a PNG at least this fraction of its decoded size.
const MAX_PLAIN_GROWTH: usize = 8;

/// The renderer decodes an image each time it draws it, and a picture reused by `use` elements
/// (Inkscape's filters example draws one group with its embedded PNG 219 times) is drawn once
/// per use: inflating and unfiltering the same PNG was most of such a page's drawing. From a
/// PNG's second use on, every use gets one shared copy of it that decodes to the very same
/// pixels with neither: its rows unfiltered, in stored (uncompressed) deflate blocks.
#[derive(Default)]
struct Repeats {
    seen: HashMap<(u64, usize), Seen>,
    plain_bytes: usize,
}

struct Seen {
    original: Arc<Vec<u8>>,
    // None until its second use; then the plain copy, or None when it has none.
    plain: Option<Option<Arc<Vec<u8>>>>,
}

impl Repeats {
    fn png(&mut self, data: Arc<Vec<u8>>) -> Arc<Vec<u8>> {
        let mut hasher = DefaultHasher::new();
        hasher.write(&data);
        let key = (hasher.finish(), data.len());
        let Some(seen) = self.seen.get_mut(&key) else {
            self.seen.insert(key, Seen { original: data.clone(), plain: None });
            return data;
        };
        if seen.original != data {
            return data; // another image of that hash
        }
        let plain = seen.plain.get_or_insert_with(|| {
            let plain = plain_png(&data).filter(|p| self.plain_bytes + p.len() <= MAX_PLAIN_TOTAL)?;
            self.plain_bytes += plain.len();
            Some(Arc::new(plain))
        });
        plain.clone().unwrap_or(data)
    }
}

/// The PNG the renderer would decode `data` to, as 8-bit RGBA rows without a filter in stored
/// deflate blocks: None when it does not decode, is too large, or has a pixel whose straight
/// colour would not premultiply back to the very pixel.
fn plain_png(data: &[u8]) -> Option<Vec<u8>> {
    // Told by its header, before any decoding: a picture too large for a copy, or one whose PNG
    // is far smaller than its pixels, which inflates quickly and whose copy would be mostly
    // memory (an icon holding seven 1024 x 800 PNGs of 3 KB it never draws took 84 ms to parse
    // with copies, 0.3 ms without).
    let side = |at: usize| Some(u32::from_be_bytes(data.get(at..at + 4)?.try_into().ok()?) as usize);
    let pixels = side(16)?.checked_mul(side(20)?)?.checked_mul(4)?;
    if pixels > MAX_PLAIN_IMAGE || pixels > MAX_PLAIN_GROWTH * data.len() {
        return None;
    }
    let pixmap = resvg::tiny_skia::Pixmap::decode_png(data).ok()?;
    let width = pixmap.width() as usize;
    let row = 4 * width + 1;
    let raw_size = row.checked_mul(pixmap.height() as usize)?;
    if raw_size > MAX_PLAIN_IMAGE {
        return None;
    }
    let mut raw = Vec::with_capacity(raw_size);
    for line in pixmap.pixels().chunks(width) {
        raw.push(0); // filter type None
        for pixel in line {
            let straight = pixel.demultiply();
            if straight.premultiply() != *pixel {
                return None;
            }
            raw.extend_from_slice(&[straight.red(), straight.green(), straight.blue(), straight.alpha()]);
        }
    }
    let stored = Vec::with_capacity(raw_size + raw_size / 8192 + 64);
    let mut zlib = flate2::write::ZlibEncoder::new(stored, flate2::Compression::none());
    zlib.write_all(&raw).ok()?;
    let compressed = zlib.finish().ok()?;
    let mut header = Vec::with_capacity(13);
    header.extend_from_slice(&pixmap.width().to_be_bytes());
    header.extend_from_slice(&pixmap.height().to_be_bytes());
    header.extend_from_slice(&[8, 6, 0, 0, 0]); // 8 bits, RGBA, deflate, no filter method, not interlaced
    let mut png = Vec::with_capacity(compressed.len() + 64);
    png.extend_from_slice(b"\x89PNG\r\n\x1a\n");
    for (kind, body) in [(b"IHDR", &header[..]), (b"IDAT", &compressed[..]), (b"IEND", &[][..])] {
        png.extend_from_slice(&u32::try_from(body.len()).ok()?.to_be_bytes());
        png.extend_from_slice(kind);
        png.extend_from_slice(body);
        let mut crc = flate2::Crc::new();
        crc.update(kind);
        crc.update(body);
        png.extend_from_slice(&crc.sum().to_be_bytes());
    }
    Some(png)
}

pub fn resolver() -> ImageHrefResolver<'static> {
    // What embedded documents have inflated to so far, over the whole parse.
    let budget = Arc::new(AtomicUsize::new(0));
    let repeats = Mutex::new(Repeats::default());
    ImageHrefResolver {
        resolve_data: Box::new(move |mime: &str, data: Arc<Vec<u8>>, options: &Options, resolvers: &Resolvers| {
            match sniff(&data) {
                Some(Format::Png) => {
                    let data = match repeats.lock() {
                        Ok(mut repeats) => repeats.png(data),
                        Err(_) => data,
                    };
                    Some(ImageKind::PNG(data))
                }
                Some(Format::Jpeg) => Some(ImageKind::JPEG(data)),
                Some(Format::Gif) => Some(ImageKind::GIF(data)),
                Some(Format::Webp) => Some(ImageKind::WEBP(data)),
                Some(Format::Bmp) => as_png(&data, image::ImageFormat::Bmp),
                Some(Format::Ico) => as_png(&data, image::ImageFormat::Ico),
                Some(Format::Gzip) => {
                    let left = MAX_DOCUMENT_BYTES.saturating_sub(budget.load(Ordering::Relaxed));
                    let inflated = inflate_bounded(&data, left)?;
                    budget.fetch_add(inflated.len(), Ordering::Relaxed);
                    if sniff(&inflated) == Some(Format::Gzip) {
                        return None; // a second layer would be inflated by nobody's bound
                    }
                    nested(&inflated, options, resolvers)
                }
                None if mime.contains("svg") || mime == "text/plain" || mime.is_empty() || looks_like_xml(&data) => {
                    if data.len() > MAX_DOCUMENT_BYTES {
                        return None;
                    }
                    nested(&data, options, resolvers)
                }
                None => None,
            }
        }),
        // Paths and network addresses are never followed.
        resolve_string: Box::new(|_: &str, _: &Options, _: &Resolvers| None),
    }
}

/// A bitmap the renderer cannot decode itself, decoded here (within the bitmap size caps) and
/// handed on as PNG.
fn as_png(data: &[u8], format: image::ImageFormat) -> Option<ImageKind> {
    let mut reader = image::ImageReader::with_format(std::io::Cursor::new(data), format);
    let mut limits = image::Limits::default();
    limits.max_image_width = Some(16384);
    limits.max_image_height = Some(16384);
    limits.max_alloc = Some(512 << 20);
    reader.limits(limits);
    let decoded = reader.decode().ok()?.into_rgba8();
    let (width, height) = decoded.dimensions();
    let mut pixmap = resvg::tiny_skia::Pixmap::new(width, height)?;
    for (out, pixel) in pixmap.pixels_mut().iter_mut().zip(decoded.pixels()) {
        let [r, g, b, a] = pixel.0;
        *out = resvg::tiny_skia::ColorU8::from_rgba(r, g, b, a).premultiply();
    }
    pixmap.encode_png().ok().map(|png| ImageKind::PNG(Arc::new(png)))
}

fn looks_like_xml(data: &[u8]) -> bool {
    let text = data.strip_prefix(b"\xef\xbb\xbf").unwrap_or(data);
    text.iter().find(|b| !b.is_ascii_whitespace()) == Some(&b'<')
}

fn nested(data: &[u8], options: &Options, resolvers: &Resolvers) -> Option<ImageKind> {
    usvg::Tree::from_data_nested(data, options, resolvers).ok().map(ImageKind::SVG)
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn formats_are_told_by_their_bytes() {
        let cases: &[(&[u8], Option<Format>)] = &[
            (b"\x89PNG\r\n\x1a\n....", Some(Format::Png)),
            (&[0xff, 0xd8, 0xff, 0xe0], Some(Format::Jpeg)),
            (b"GIF89a..", Some(Format::Gif)),
            (b"RIFF\0\0\0\0WEBPVP8 ", Some(Format::Webp)),
            (&[0x1f, 0x8b, 8, 0], Some(Format::Gzip)),
            (b"BM\0\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x01\0\0\0\x01\0\0\0\x01\0", Some(Format::Bmp)),
            (&[0, 0, 1, 0, 1, 0, 16, 16], Some(Format::Ico)),
            (b"<svg/>", None),
            (b"RIFF\0\0\0\0WAVE", None),
        ];
        for (bytes, format) in cases {
            assert_eq!(&sniff(bytes), format, "{bytes:?}");
        }
    }

    #[test]
    fn a_repeated_png_is_shared_plain_with_the_same_pixels() {
        use resvg::tiny_skia::{ColorU8, Pixmap};
        let mut pixmap = Pixmap::new(256, 3).unwrap();
        for (i, pixel) in pixmap.pixels_mut().iter_mut().enumerate() {
            let (x, y) = ((i % 256) as u8, (i / 256) as u8);
            *pixel = ColorU8::from_rgba(x, x.wrapping_mul(7), 255 - x, [x, 255, 1][y as usize]).premultiply();
        }
        let original = Arc::new(pixmap.encode_png().unwrap());
        let other = Arc::new(Pixmap::new(2, 2).unwrap().encode_png().unwrap());
        let mut repeats = Repeats::default();
        assert!(Arc::ptr_eq(&repeats.png(original.clone()), &original), "a first use is left as it is");
        assert!(Arc::ptr_eq(&repeats.png(other.clone()), &other));
        let second = repeats.png(Arc::new(original.to_vec()));
        let third = repeats.png(original.clone());
        assert!(Arc::ptr_eq(&second, &third) && second.len() > original.len(), "later uses share the plain copy");
        assert_eq!(Pixmap::decode_png(&second).unwrap().data(), Pixmap::decode_png(&original).unwrap().data());
        assert!(plain_png(b"\x89PNG\r\n\x1a\nnot a png").is_none());
    }

    #[test]
    fn an_image_reused_by_use_elements_draws_the_same_at_every_use() {
        use resvg::tiny_skia::{ColorU8, Pixmap, Transform};
        let mut picture = Pixmap::new(10, 10).unwrap();
        for (i, pixel) in picture.pixels_mut().iter_mut().enumerate() {
            let v = (i * 37 % 256) as u8;
            *pixel = ColorU8::from_rgba(v, 255 - v, v / 2, (i * 11 % 256) as u8).premultiply();
        }
        const DIGITS: &[u8] = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        let mut base64 = String::new();
        for three in picture.encode_png().unwrap().chunks(3) {
            let n = three.iter().enumerate().fold(0u32, |n, (i, &b)| n | u32::from(b) << (16 - 8 * i));
            for i in 0..4 {
                base64.push(if i <= three.len() { DIGITS[(n >> (18 - 6 * i) & 63) as usize] as char } else { '=' });
            }
        }
        let svg = format!(
            r##"<svg xmlns="http://www.w3.org/2000/svg" width="30" height="10"><image id="i" width="10" height="10"
                href="data:image/png;base64,{base64}"/><use href="#i" x="10"/><use href="#i" x="20"/></svg>"##
        );
        let resolvers = Resolvers { image_href: resolver(), ..Resolvers::default() };
        let tree = usvg::Tree::from_str(&svg, &Options::default(), &resolvers).unwrap();
        let mut page = Pixmap::new(30, 10).unwrap();
        resvg::render(&tree, Transform::identity(), &mut page.as_mut());
        let block = |x: usize| -> Vec<_> { page.pixels().chunks(30).flat_map(|row| row[x..x + 10].to_vec()).collect() };
        assert!(block(0).iter().any(|p| p.alpha() != 0));
        assert_eq!(block(0), block(10), "the first use, from the plain copy");
        assert_eq!(block(0), block(20));
    }

    #[test]
    fn inflation_stops_at_its_limit() {
        use std::io::Write;
        let mut encoder = flate2::write::GzEncoder::new(Vec::new(), flate2::Compression::best());
        encoder.write_all(&vec![b' '; 1 << 20]).unwrap();
        let gz = encoder.finish().unwrap();
        assert_eq!(inflate_bounded(&gz, 1 << 20).map(|v| v.len()), Some(1 << 20));
        assert_eq!(inflate_bounded(&gz, (1 << 20) - 1), None);
        assert_eq!(inflate_bounded(&gz[..gz.len() / 2], 1 << 20), None);
    }
}
