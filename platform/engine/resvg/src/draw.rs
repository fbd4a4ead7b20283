//! Drawing a document as a browser shows an SVG image: as a picture of its own, on transparency,
//! clipped to its viewport, then composited over what the target already holds, or over the
//! page's background colour. Blend modes and filters that read the backdrop thus see
//! transparency, not the background colour. A page that is to come out upside down (rows stored
//! bottom-up) is drawn upright and mirrored in the composite pass, so it is the same picture,
//! pixel for pixel.
//!
//! A whole page over a background, whose picture covers all of it, is drawn on transparency in
//! the target's own memory and laid over the colour in one pass there: the same pixels as a
//! layer of its own composited over the colour, without the layer's memory and its extra pass.

use resvg::tiny_skia;

/// A premultiplied BGRA target owned by the caller.
pub struct Target<'a> {
    rows: &'a mut [u8],
    width: u32,
    height: u32,
    stride: usize,
}

impl Target<'_> {
    pub fn new(pixels: *mut u8, width: u32, height: u32, stride: u32) -> Option<Self> {
        let stride = stride as usize;
        if pixels.is_null() || width == 0 || height == 0 || stride < 4 * width as usize {
            return None;
        }
        let size = stride.checked_mul(height as usize)?;
        // Safety: the caller gives `stride * height` writable bytes at `pixels`, not used by
        // anyone else while the draw runs.
        let rows = unsafe { std::slice::from_raw_parts_mut(pixels, size) };
        Some(Self { rows, width, height, stride })
    }

    /// Memory rows [first, end) in the colour, each to its width.
    fn fill_rows(&mut self, first: u32, end: u32, bgra: [u8; 4]) {
        let end = end.min(self.height);
        let width = self.width as usize * 4;
        for y in first.min(end)..end {
            let start = y as usize * self.stride;
            for pixel in self.rows[start..start + width].chunks_exact_mut(4) {
                pixel.copy_from_slice(&bgra);
            }
        }
    }
}

/// What the picture is laid over.
#[derive(Clone, Copy, Debug)]
pub enum Under {
    /// What the target holds.
    Contents,
    /// An opaque colour (premultiplied BGRA bytes) in place of whatever the target holds;
    /// `zeroed`: the target's rows hold zeros now.
    Background { bgra: [u8; 4], zeroed: bool },
}

/// Maps (x, y) to (xx*x + xy*y + x0, yx*x + yy*y + y0).
#[derive(Clone, Copy, Debug)]
pub struct Matrix {
    pub xx: f64,
    pub yx: f64,
    pub xy: f64,
    pub yy: f64,
    pub x0: f64,
    pub y0: f64,
}

impl Matrix {
    fn apply(&self, x: f64, y: f64) -> (f64, f64) {
        (self.xx * x + self.xy * y + self.x0, self.yx * x + self.yy * y + self.y0)
    }

    /// This matrix applied after `first`.
    fn after(&self, first: &Matrix) -> Matrix {
        Matrix {
            xx: self.xx * first.xx + self.xy * first.yx,
            yx: self.yx * first.xx + self.yy * first.yx,
            xy: self.xx * first.xy + self.xy * first.yy,
            yy: self.yx * first.xy + self.yy * first.yy,
            x0: self.xx * first.x0 + self.xy * first.y0 + self.x0,
            y0: self.yx * first.x0 + self.yy * first.y0 + self.y0,
        }
    }
}

/// The document's own size placed into the viewport as its root's preserveAspectRatio says (a
/// viewBox of that size): what a viewport of another shape than the document does to it.
fn fit(width: f64, height: f64, viewport_width: f64, viewport_height: f64, aspect: svgtypes::AspectRatio) -> Option<Matrix> {
    use svgtypes::Align;
    if !(width > 0.0 && height > 0.0) {
        return None;
    }
    let (sx, sy) = (viewport_width / width, viewport_height / height);
    if aspect.align == Align::None {
        return Some(Matrix { xx: sx, yx: 0.0, xy: 0.0, yy: sy, x0: 0.0, y0: 0.0 });
    }
    let s = if aspect.slice { sx.max(sy) } else { sx.min(sy) };
    let (free_x, free_y) = (viewport_width - width * s, viewport_height - height * s);
    let (ax, ay) = match aspect.align {
        Align::None | Align::XMidYMid => (0.5, 0.5),
        Align::XMinYMin => (0.0, 0.0),
        Align::XMidYMin => (0.5, 0.0),
        Align::XMaxYMin => (1.0, 0.0),
        Align::XMinYMid => (0.0, 0.5),
        Align::XMaxYMid => (1.0, 0.5),
        Align::XMinYMax => (0.0, 1.0),
        Align::XMidYMax => (0.5, 1.0),
        Align::XMaxYMax => (1.0, 1.0),
    };
    Some(Matrix { xx: s, yx: 0.0, xy: 0.0, yy: s, x0: free_x * ax, y0: free_y * ay })
}

/// The part of the target the picture covers, in whole pixels.
#[derive(Debug, PartialEq, Eq)]
struct Region {
    x: u32,
    y: u32,
    width: u32,
    height: u32,
}

fn covered(m: &Matrix, viewport_width: f64, viewport_height: f64, width: u32, height: u32) -> Option<Region> {
    let corners = [
        m.apply(0.0, 0.0),
        m.apply(viewport_width, 0.0),
        m.apply(0.0, viewport_height),
        m.apply(viewport_width, viewport_height),
    ];
    let (mut left, mut top, mut right, mut bottom) = (f64::INFINITY, f64::INFINITY, f64::NEG_INFINITY, f64::NEG_INFINITY);
    for (x, y) in corners {
        if !x.is_finite() || !y.is_finite() {
            return None;
        }
        left = left.min(x);
        top = top.min(y);
        right = right.max(x);
        bottom = bottom.max(y);
    }
    let left = left.floor().max(0.0);
    let top = top.floor().max(0.0);
    let right = right.ceil().min(f64::from(width));
    let bottom = bottom.ceil().min(f64::from(height));
    if !(right > left && bottom > top) {
        return None;
    }
    Some(Region { x: left as u32, y: top as u32, width: (right - left) as u32, height: (bottom - top) as u32 })
}

/// The region cut to the upright rows [first, end) of the picture: a band drawn by one of
/// several workers, each into rows of the target no other one writes. None when drawing whole,
/// or when the band holds none of the region.
fn within_rows(region: &Region, rows: Option<(u32, u32)>) -> Option<Region> {
    let (first, end) = rows?;
    let top = region.y.max(first);
    let bottom = (region.y + region.height).min(end);
    (bottom > top).then_some(Region { x: region.x, y: top, width: region.width, height: bottom - top })
}

/// How the document's content sits in a viewport.
#[derive(Clone, Copy, Debug)]
pub struct Layout {
    /// The root's preserveAspectRatio.
    pub aspect: svgtypes::AspectRatio,
    /// The viewBox's size, when the root's size is relative: the viewBox is then fitted into the
    /// viewport itself, as a browser lays such a picture out in its image box.
    pub fills_viewport: Option<(f64, f64)>,
}

/// The map from the engine's drawing of the document (at its own size) to the viewport.
fn placement(width: f64, height: f64, viewport_width: f64, viewport_height: f64, layout: Layout) -> Option<Matrix> {
    let Some((box_width, box_height)) = layout.fills_viewport else {
        return fit(width, height, viewport_width, viewport_height, layout.aspect);
    };
    // The engine fitted the viewBox into its own size; undo that, then fit it into the viewport.
    let inner = fit(box_width, box_height, width, height, layout.aspect)?;
    let outer = fit(box_width, box_height, viewport_width, viewport_height, layout.aspect)?;
    let undo = Matrix {
        xx: 1.0 / inner.xx,
        yx: 0.0,
        xy: 0.0,
        yy: 1.0 / inner.yy,
        x0: -inner.x0 / inner.xx,
        y0: -inner.y0 / inner.yy,
    };
    Some(outer.after(&undo))
}

/// The memory rows that hold the upright rows `rows` of the picture (all of them for None).
fn memory_rows(rows: Option<(u32, u32)>, height: u32, mirrored: bool) -> (u32, u32) {
    let (first, end) = rows.map_or((0, height), |(first, end)| (first.min(height), end.min(height)));
    if mirrored {
        (height - end, height - first)
    } else {
        (first, end)
    }
}

fn is_mirrored(transform: &Matrix) -> bool {
    transform.yx == 0.0 && transform.xy == 0.0 && transform.yy < 0.0
}

/// A draw that lays nothing of a picture on the target (a document that draws nothing): only the
/// background, where there is one.
pub fn background_only(mut target: Target, transform: Matrix, rows: Option<(u32, u32)>, under: Under) -> Result<(), &'static str> {
    lay_background(&mut target, &transform, rows, under);
    Ok(())
}

/// The background over what this draw writes (the whole target, or a band's rows of it), where
/// there is one.
fn lay_background(target: &mut Target, transform: &Matrix, rows: Option<(u32, u32)>, under: Under) {
    if let Under::Background { bgra, .. } = under {
        let (first, end) = memory_rows(rows, target.height, is_mirrored(transform));
        target.fill_rows(first, end, bgra);
    }
}

#[allow(clippy::too_many_arguments)]
pub fn draw(
    tree: &usvg::Tree,
    layout: Layout,
    mut target: Target,
    transform: Matrix,
    viewport_width: f64,
    viewport_height: f64,
    rows: Option<(u32, u32)>,
    under: Under,
) -> Result<(), &'static str> {
    // Rows mirrored, nothing else: drawn upright, mirrored back when composited.
    let mirrored = is_mirrored(&transform);
    let background = match under {
        Under::Background { bgra, zeroed } => Some((bgra, zeroed)),
        Under::Contents => None,
    };
    // Whatever the picture does not reach is the background.
    let fill_background = |target: &mut Target| {
        lay_background(target, &transform, rows, under);
        Ok(())
    };
    // An empty viewport (or none that is a number) shows nothing.
    if !(viewport_width > 0.0 && viewport_height > 0.0) {
        return fill_background(&mut target);
    }
    let numbers = [transform.xx, transform.yx, transform.xy, transform.yy, transform.x0, transform.y0];
    if numbers.iter().chain(&[viewport_width, viewport_height]).any(|n| !n.is_finite()) {
        return Err("transform or viewport is not finite");
    }
    let size = tree.size();
    let Some(fit) = placement(f64::from(size.width()), f64::from(size.height()), viewport_width, viewport_height, layout)
    else {
        return fill_background(&mut target);
    };
    let fitted = transform.after(&fit);
    let determinant = transform.xx * transform.yy - transform.xy * transform.yx;
    if !(determinant.is_finite() && determinant != 0.0) {
        return fill_background(&mut target); // everything would land on a line or a point
    }

    let height = f64::from(target.height);
    let upright = if mirrored {
        Matrix { yy: -transform.yy, y0: height - transform.y0, ..transform }
    } else {
        transform
    };
    let Some(region) = covered(&upright, viewport_width, viewport_height, target.width, target.height) else {
        return fill_background(&mut target);
    };
    let picture_transform = if mirrored {
        Matrix { yx: -fitted.yx, yy: -fitted.yy, y0: height - fitted.y0, ..fitted }
    } else {
        fitted
    };
    let ts = tiny_skia::Transform::from_row(
        picture_transform.xx as f32,
        picture_transform.yx as f32,
        picture_transform.xy as f32,
        picture_transform.yy as f32,
        (picture_transform.x0 - f64::from(region.x)) as f32,
        (picture_transform.y0 - f64::from(region.y)) as f32,
    );
    // The whole page, all of it the picture's, rows packed: drawn where it will stay.
    let whole = region == Region { x: 0, y: 0, width: target.width, height: target.height };
    if let (Some((bgra, zeroed)), None, true) = (background, rows, whole) {
        if target.stride == target.width as usize * 4 {
            if !zeroed {
                target.rows.fill(0);
            }
            {
                let mut page = tiny_skia::PixmapMut::from_bytes(&mut *target.rows, target.width, target.height)
                    .ok_or("bad target")?;
                resvg::render_on_transparent(tree, ts, &mut page);
            }
            over_background_in_place(&mut target, bgra, mirrored);
            return Ok(());
        }
    }
    fill_background(&mut target)?;
    // A band: the picture's geometry is the whole picture's, only the band's rows are held and
    // written (a row window), so every pixel is the one the whole drawing gives it. Past the
    // size the rasteriser draws in tiles, the whole picture is drawn and the band's rows kept.
    if let Some(band) = within_rows(&region, rows) {
        let (first, end) = (band.y - region.y, band.y - region.y + band.height);
        if region.width <= 8191 && region.height <= 8191 {
            let mut picture = new_pixmap(region.width, band.height).ok_or("out of memory")?;
            let mut window =
                tiny_skia::PixmapMut::from_rows(picture.data_mut(), region.width, region.height, first, end)
                    .ok_or("bad band")?;
            resvg::render_on_transparent(tree, ts, &mut window);
            composite(&picture, target, &band, mirrored);
        } else {
            let mut picture = new_pixmap(region.width, region.height).ok_or("out of memory")?;
            resvg::render_on_transparent(tree, ts, &mut picture.as_mut());
            composite_rows(&picture, target, &region, first, end, mirrored);
        }
        return Ok(());
    }
    if rows.is_some() {
        return Ok(()); // the band holds none of the picture
    }
    let mut picture = new_pixmap(region.width, region.height).ok_or("out of memory")?;
    resvg::render_on_transparent(tree, ts, &mut picture.as_mut());
    composite(&picture, target, &region, mirrored);
    Ok(())
}

/// A transparent pixmap, or None when the memory cannot be had (rather than ending the process).
fn new_pixmap(width: u32, height: u32) -> Option<tiny_skia::Pixmap> {
    let size = tiny_skia::IntSize::from_wh(width, height)?;
    let bytes = (width as usize).checked_mul(height as usize)?.checked_mul(4)?;
    let mut data = Vec::new();
    data.try_reserve_exact(bytes).ok()?;
    data.resize(bytes, 0);
    tiny_skia::Pixmap::from_vec(data, size)
}

#[inline]
fn div255(x: u32) -> u32 {
    (x + 128 + ((x + 128) >> 8)) >> 8
}

/// The rows [first, end) of a picture of the whole region, composited as a band.
fn composite_rows(picture: &tiny_skia::Pixmap, target: Target, region: &Region, first: u32, end: u32, mirrored: bool) {
    let stride = region.width as usize * 4;
    let rows = &picture.data()[first as usize * stride..end as usize * stride];
    let Some(band) = tiny_skia::PixmapRef::from_bytes(rows, region.width, end - first) else {
        return;
    };
    let band_region = Region { x: region.x, y: region.y + first, width: region.width, height: end - first };
    composite_ref(band, target, &band_region, mirrored);
}

/// The premultiplied RGBA pixel over the BGRA pixel `bgra`, as a BGRA pixel (source over, the
/// channels swapped): the composite's one rule, over the target's pixel or the background.
#[inline]
fn over(s: [u8; 4], bgra: [u8; 4]) -> [u8; 4] {
    let a = u32::from(s[3]);
    if a == 0 {
        return bgra;
    }
    if a == 255 {
        return [s[2], s[1], s[0], 255];
    }
    let keep = 255 - a;
    [
        (u32::from(s[2]) + div255(u32::from(bgra[0]) * keep)).min(255) as u8,
        (u32::from(s[1]) + div255(u32::from(bgra[1]) * keep)).min(255) as u8,
        (u32::from(s[0]) + div255(u32::from(bgra[2]) * keep)).min(255) as u8,
        (a + div255(u32::from(bgra[3]) * keep)).min(255) as u8,
    ]
}

/// The same on whole pixels: an RGBA pixel (its bytes as a little-endian word) over the opaque
/// BGRA colour's word, as a BGRA word. Flat areas take the first two branches.
#[inline(always)]
fn over_word(s: u32, bgra: u32, bgra_bytes: [u8; 4]) -> u32 {
    let a = s >> 24;
    if a == 255 {
        return (s & 0xff00_ff00) | ((s & 0xff) << 16) | ((s >> 16) & 0xff);
    }
    if a == 0 {
        return bgra;
    }
    u32::from_le_bytes(over(s.to_le_bytes(), bgra_bytes))
}

/// The row's pixels as words, when its memory allows (rows start on 4-byte boundaries).
fn words(row: &mut [u8]) -> Option<&mut [u32]> {
    // Safety: any 4 bytes are a valid u32; only the aligned middle is taken.
    let (head, words, tail) = unsafe { row.align_to_mut::<u32>() };
    (head.is_empty() && tail.is_empty()).then_some(words)
}

/// The RGBA words `from` over the colour, as BGRA words into `to` (the same slice's words, or
/// another row's). Runs of 16 all opaque or all transparent pixels (flat areas) are swapped or
/// filled without a branch per pixel, so they go at the memory's speed; the result is
/// over_word's either way.
fn over_words(from: &[u32], to: &mut [u32], bgra: [u8; 4]) {
    const RUN: usize = 16;
    let word = u32::from_le_bytes(bgra);
    for (from, to) in from.chunks(RUN).zip(to.chunks_mut(RUN)) {
        let (mut all, mut any) = (0xffu32, 0u32);
        for &p in from {
            let a = u32::from_le(p) >> 24;
            all &= a;
            any |= a;
        }
        if all == 0xff {
            for (t, &f) in to.iter_mut().zip(from) {
                let s = u32::from_le(f);
                *t = ((s & 0xff00_ff00) | ((s & 0xff) << 16) | ((s >> 16) & 0xff)).to_le();
            }
        } else if any == 0 {
            to.fill(word.to_le());
        } else {
            for (t, &f) in to.iter_mut().zip(from) {
                *t = over_word(u32::from_le(f), word, bgra).to_le();
            }
        }
    }
}

fn over_row(row: &mut [u8], bgra: [u8; 4]) {
    if let Some(pixels) = words(row) {
        for run in pixels.chunks_mut(64) {
            let mut from = [0u32; 64];
            from[..run.len()].copy_from_slice(run);
            over_words(&from[..run.len()], run, bgra);
        }
        return;
    }
    for pixel in row.chunks_exact_mut(4) {
        let s = [pixel[0], pixel[1], pixel[2], pixel[3]];
        pixel.copy_from_slice(&over(s, bgra));
    }
}

/// Two rows laid over the colour, each into the other's place (`spare`: room for a row).
fn over_swapped(up: &mut [u8], down: &mut [u8], bgra: [u8; 4], spare: &mut Vec<u32>) {
    if let (Some(up), Some(down)) = (words(&mut *up), words(&mut *down)) {
        spare.clear();
        spare.extend_from_slice(up);
        over_words(down, up, bgra);
        over_words(spare, down, bgra);
        return;
    }
    for (u, d) in up.chunks_exact_mut(4).zip(down.chunks_exact_mut(4)) {
        let from_up = over([u[0], u[1], u[2], u[3]], bgra);
        let from_down = over([d[0], d[1], d[2], d[3]], bgra);
        u.copy_from_slice(&from_down);
        d.copy_from_slice(&from_up);
    }
}

/// The upright RGBA picture that fills the packed target, laid over the colour as BGRA, its rows
/// mirrored if need be: rows swap places pairwise, each read once and written once.
fn over_background_in_place(target: &mut Target, bgra: [u8; 4], mirrored: bool) {
    let stride = target.stride;
    let height = target.height as usize;
    if !mirrored {
        for row in target.rows[..stride * height].chunks_exact_mut(stride) {
            over_row(row, bgra);
        }
        return;
    }
    let mut spare = Vec::with_capacity(stride / 4);
    let (mut top, mut bottom) = (0, height - 1);
    while top < bottom {
        let (upper, lower) = target.rows.split_at_mut(bottom * stride);
        over_swapped(&mut upper[top * stride..(top + 1) * stride], &mut lower[..stride], bgra, &mut spare);
        top += 1;
        bottom -= 1;
    }
    if top == bottom {
        over_row(&mut target.rows[top * stride..(top + 1) * stride], bgra);
    }
}

/// Source-over of the premultiplied RGBA picture onto the premultiplied BGRA target.
fn composite(picture: &tiny_skia::Pixmap, target: Target, region: &Region, mirrored: bool) {
    composite_ref(picture.as_ref(), target, region, mirrored);
}

fn composite_ref(picture: tiny_skia::PixmapRef, target: Target, region: &Region, mirrored: bool) {
    let src_stride = region.width as usize * 4;
    let src = picture.data();
    for j in 0..region.height as usize {
        let y = region.y as usize + j;
        let row = if mirrored { target.height as usize - 1 - y } else { y };
        let start = row * target.stride + region.x as usize * 4;
        let dst = &mut target.rows[start..start + src_stride];
        let src = &src[j * src_stride..(j + 1) * src_stride];
        composite_row(src, dst);
    }
}

/// One row of the picture over the target's: runs of 16 transparent pixels leave the target's
/// as they are, runs of 16 opaque ones are copied with their channels swapped (what `over` gives
/// them), the others go pixel by pixel.
fn composite_row(src: &[u8], dst: &mut [u8]) {
    const RUN: usize = 16 * 4;
    for (src, dst) in src.chunks(RUN).zip(dst.chunks_mut(RUN)) {
        let (mut all, mut any) = (0xffu8, 0u8);
        for s in src.chunks_exact(4) {
            all &= s[3];
            any |= s[3];
        }
        if any == 0 {
            continue;
        }
        if all == 0xff {
            for (d, s) in dst.chunks_exact_mut(4).zip(src.chunks_exact(4)) {
                d.copy_from_slice(&[s[2], s[1], s[0], 255]);
            }
            continue;
        }
        for (d, s) in dst.chunks_exact_mut(4).zip(src.chunks_exact(4)) {
            if s[3] == 0 {
                continue; // leaves the target's pixel as it is
            }
            let under = [d[0], d[1], d[2], d[3]];
            d.copy_from_slice(&over([s[0], s[1], s[2], s[3]], under));
        }
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn the_covered_region_is_the_viewport_in_whole_pixels_inside_the_target() {
        let scale = |s: f64, x0: f64, y0: f64| Matrix { xx: s, yx: 0.0, xy: 0.0, yy: s, x0, y0 };
        let cases = [
            (scale(1.0, 0.0, 0.0), 10.0, 10.0, Some(Region { x: 0, y: 0, width: 10, height: 10 })),
            (scale(0.5, 2.25, 3.5), 10.0, 10.0, Some(Region { x: 2, y: 3, width: 6, height: 6 })),
            (scale(10.0, -50.0, 0.0), 10.0, 10.0, Some(Region { x: 0, y: 0, width: 20, height: 20 })),
            (scale(1.0, 30.0, 0.0), 10.0, 10.0, None),
            (scale(f64::NAN, 0.0, 0.0), 10.0, 10.0, None),
        ];
        for (m, w, h, expected) in cases {
            assert_eq!(covered(&m, w, h, 20, 20), expected, "{m:?}");
        }
    }

    #[test]
    fn a_relative_root_has_its_view_box_fitted_into_the_viewport() {
        let meet = svgtypes::AspectRatio::default();
        let slice = svgtypes::AspectRatio { slice: true, ..meet };
        let corners = |m: &Matrix, w: f64, h: f64| (m.apply(0.0, 0.0), m.apply(w, h));
        // (the engine's size, the viewBox's, the viewport, aspect, where the engine's drawing of
        // the viewBox lands in the viewport)
        let cases = [
            // 100% x 100mm around a 200 x 100 viewBox: the engine centres it in 200 x 378.
            ((200.0, 377.95), Some((200.0, 100.0)), (200.0, 100.0), meet, ((0.0, 0.0), (200.0, 100.0))),
            ((200.0, 377.95), Some((200.0, 100.0)), (400.0, 200.0), meet, ((0.0, 0.0), (400.0, 200.0))),
            ((200.0, 377.95), Some((200.0, 100.0)), (200.0, 200.0), meet, ((0.0, 50.0), (200.0, 150.0))),
            ((200.0, 377.95), Some((200.0, 100.0)), (100.0, 100.0), slice, ((-50.0, 0.0), (150.0, 100.0))),
            // An absolute size keeps the engine's layout, fitted whole.
            ((200.0, 100.0), None, (400.0, 200.0), meet, ((0.0, 0.0), (400.0, 200.0))),
        ];
        for ((w, h), fills, (vw, vh), aspect, ((l, t), (r, b))) in cases {
            let layout = Layout { aspect, fills_viewport: fills };
            let m = placement(w, h, vw, vh, layout).unwrap();
            // The viewBox as the engine drew it: fitted into its own size.
            let (bw, bh) = fills.unwrap_or((w, h));
            let inner = fit(bw, bh, w, h, aspect).unwrap();
            let ((x0, y0), (x1, y1)) = corners(&m.after(&inner), bw, bh);
            for (got, want) in [(x0, l), (y0, t), (x1, r), (y1, b)] {
                assert!((got - want).abs() < 1e-6, "{fills:?} in {vw} x {vh}: {got} for {want}");
            }
        }
    }

    #[test]
    fn a_page_laid_over_its_background_or_the_targets_pixels_is_each_pixel_over_them() {
        // Rows of flat runs (opaque, transparent), partial pixels and runs that mix kinds, so
        // every way through the pass is taken; 3 rows, so one row is its own mirror image.
        let kinds: [[u8; 4]; 4] = [[200, 10, 30, 255], [0, 0, 0, 0], [60, 0, 90, 128], [1, 2, 3, 4]];
        let (width, height) = (70u32, 3u32);
        let mut picture = Vec::new();
        for y in 0..height as usize {
            for x in 0..width as usize {
                let kind = match x {
                    0..=19 => y % 2,
                    20..=39 => 1 - y % 2,
                    40..=47 => 2,
                    _ => (x + y) % 4,
                };
                picture.extend_from_slice(&kinds[kind]);
            }
        }
        // Composited over a target's own pixels (a partly transparent one), row by row.
        let under: Vec<u8> = (0..picture.len()).map(|i| (i * 7 % 256) as u8).collect();
        let mut rows = under.clone();
        let target = Target::new(rows.as_mut_ptr(), width, height, width * 4).unwrap();
        let mut pixmap = tiny_skia::Pixmap::new(width, height).unwrap();
        pixmap.data_mut().copy_from_slice(&picture);
        composite(&pixmap, target, &Region { x: 0, y: 0, width, height }, false);
        for (i, (s, u)) in picture.chunks_exact(4).zip(under.chunks_exact(4)).enumerate() {
            let want = if s[3] == 0 { [u[0], u[1], u[2], u[3]] } else { over([s[0], s[1], s[2], s[3]], [u[0], u[1], u[2], u[3]]) };
            assert_eq!(rows[i * 4..][..4], want, "composited, pixel {i}");
        }
        let bgra = [40, 50, 60, 255];
        for mirrored in [false, true] {
            let mut rows = picture.clone();
            let mut target = Target::new(rows.as_mut_ptr(), width, height, width * 4).unwrap();
            over_background_in_place(&mut target, bgra, mirrored);
            let stride = width as usize * 4;
            for y in 0..height as usize {
                let from = if mirrored { height as usize - 1 - y } else { y };
                for x in 0..width as usize {
                    let s = &picture[from * stride + x * 4..][..4];
                    let want = over([s[0], s[1], s[2], s[3]], bgra);
                    assert_eq!(rows[y * stride + x * 4..][..4], want, "mirrored {mirrored}, ({x}, {y})");
                }
            }
        }
    }

    #[test]
    fn compositing_is_source_over_with_the_channels_swapped() {
        let mut picture = tiny_skia::Pixmap::new(2, 1).unwrap();
        // Opaque red, then half-transparent green (premultiplied).
        picture.data_mut().copy_from_slice(&[255, 0, 0, 255, 0, 128, 0, 128]);
        // Opaque blue background, BGRA.
        let mut target = vec![255u8, 0, 0, 255, 255, 0, 0, 255];
        let t = Target::new(target.as_mut_ptr(), 2, 1, 8).unwrap();
        composite(&picture, t, &Region { x: 0, y: 0, width: 2, height: 1 }, false);
        assert_eq!(target, vec![0, 0, 255, 255, 127, 128, 0, 255]);
    }
}
