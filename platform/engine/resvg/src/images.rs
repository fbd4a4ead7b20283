//! Images a document embeds. Only `data:` URLs resolve, never a file or a network address. The
//! format is told by the bytes themselves first (a JPEG labelled as anything, or as nothing,
//! still draws), by the label after that. Embedded SVG documents, compressed or not, go through
//! the same limits as the document itself, and all of them together inflate to at most one
//! document's worth.

use std::io::Read;
use std::sync::atomic::{AtomicUsize, Ordering};
use std::sync::Arc;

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

pub fn resolver() -> ImageHrefResolver<'static> {
    // What embedded documents have inflated to so far, over the whole parse.
    let budget = Arc::new(AtomicUsize::new(0));
    ImageHrefResolver {
        resolve_data: Box::new(move |mime: &str, data: Arc<Vec<u8>>, options: &Options, resolvers: &Resolvers| {
            match sniff(&data) {
                Some(Format::Png) => Some(ImageKind::PNG(data)),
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
