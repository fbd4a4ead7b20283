//! Whether a document is drawn in horizontal bands. Each band is drawn into a row window of the
//! whole picture (the whole picture's geometry, only the band's rows held), so its pixels are the
//! whole drawing's. A filter reads its whole region, so a filtered group is computed whole in
//! every band (the same layer as the whole drawing's, so the same pixels), which the profile
//! below counts as every band's work; a document is not banded when a filter sits in a clip
//! path, a mask, a pattern or a nested image, whose regions are not the page's.

pub fn exact(tree: &usvg::Tree) -> bool {
    group_exact(tree.root(), true)
}

/// `on_page`: false inside what is not drawn on the page itself.
fn group_exact(group: &usvg::Group, on_page: bool) -> bool {
    if !group.filters().is_empty() && (!on_page || group.abs_layer_bounding_box().is_none()) {
        return false;
    }
    if let Some(clip) = group.clip_path() {
        if !clip_exact(clip) {
            return false;
        }
    }
    if let Some(mask) = group.mask() {
        if !mask_exact(mask) {
            return false;
        }
    }
    group.children().iter().all(|node| node_exact(node, on_page))
}

fn clip_exact(clip: &usvg::ClipPath) -> bool {
    group_exact(clip.root(), false) && clip.clip_path().is_none_or(clip_exact)
}

fn mask_exact(mask: &usvg::Mask) -> bool {
    group_exact(mask.root(), false) && mask.mask().is_none_or(mask_exact)
}

fn paint_exact(paint: &usvg::Paint) -> bool {
    match paint {
        usvg::Paint::Pattern(pattern) => group_exact(pattern.root(), false),
        _ => true,
    }
}

fn node_exact(node: &usvg::Node, on_page: bool) -> bool {
    match node {
        usvg::Node::Group(group) => group_exact(group, on_page),
        usvg::Node::Path(path) => {
            path.fill().is_none_or(|fill| paint_exact(fill.paint()))
                && path.stroke().is_none_or(|stroke| paint_exact(stroke.paint()))
        }
        usvg::Node::Image(image) => match image.kind() {
            usvg::ImageKind::SVG(tree) => group_exact(tree.root(), false),
            _ => true,
        },
        usvg::Node::Text(text) => group_exact(text.flattened(), on_page),
    }
}

/// How many slices of the page's height the profile counts its work in.
pub const PROFILE_BINS: usize = 64;

/// What drawing the page costs, where: painted area (in the page's own square pixels) and path
/// points, by slice of the page's rows, and what every band does again whatever its rows (a
/// filtered group computed whole: its area, points and filters; a raster image decoded: its
/// encoded bytes). From it the
/// client tells whether bands pay for their workers and where to cut them.
#[repr(C)]
pub struct Profile {
    pub width: f64,
    pub height: f64,
    pub area: [f64; PROFILE_BINS],
    pub points: [f64; PROFILE_BINS],
    pub serial_area: f64,
    pub serial_points: f64,
    pub image_bytes: f64,
    /// Filter regions (in the page's own square pixels) times the filters applied to them.
    pub filter_area: f64,
}

impl Profile {
    fn new(width: f64, height: f64) -> Self {
        Profile {
            width,
            height,
            area: [0.0; PROFILE_BINS],
            points: [0.0; PROFILE_BINS],
            serial_area: 0.0,
            serial_points: 0.0,
            image_bytes: 0.0,
            filter_area: 0.0,
        }
    }

    /// Work over the page's rows [top, bottom), spread evenly over them; all of it in every
    /// band when serial.
    fn add(&mut self, top: f64, bottom: f64, area: f64, points: f64, serial: bool) {
        if serial {
            self.serial_area += area;
            self.serial_points += points;
            return;
        }
        let bins = PROFILE_BINS as f64;
        let scale = if self.height > 0.0 { bins / self.height } else { 0.0 };
        let (a, b) = ((top * scale).clamp(0.0, bins), (bottom * scale).clamp(0.0, bins));
        if !(b > a) {
            // Off the page, or a line: counted in the slice it touches.
            let bin = (a.min(bins - 1.0).max(0.0)) as usize;
            self.area[bin] += area;
            self.points[bin] += points;
            return;
        }
        let span = b - a;
        let mut bin = a.floor() as usize;
        while bin < PROFILE_BINS && (bin as f64) < b {
            let share = ((bin as f64 + 1.0).min(b) - (bin as f64).max(a)) / span;
            self.area[bin] += area * share;
            self.points[bin] += points * share;
            bin += 1;
        }
    }
}

pub fn profile(tree: &usvg::Tree) -> Profile {
    let size = tree.size();
    let mut profile = Profile::new(f64::from(size.width()), f64::from(size.height()));
    profile_group(tree.root(), false, &mut profile);
    profile
}

fn rows_area(rect: Option<usvg::Rect>, page: &Profile) -> (f64, f64, f64) {
    let Some(r) = rect else { return (0.0, 0.0, 0.0) };
    // Only what lies on the page is painted.
    let (left, right) = (f64::from(r.left()).max(0.0), f64::from(r.right()).min(page.width));
    let (top, bottom) = (f64::from(r.top()), f64::from(r.bottom()));
    let visible = (bottom.min(page.height) - top.max(0.0)).max(0.0);
    (top, bottom, (right - left).max(0.0) * visible)
}

fn profile_group(group: &usvg::Group, serial: bool, profile: &mut Profile) {
    // A filtered group is computed whole in every band.
    let filtered = !group.filters().is_empty();
    if group.should_isolate() {
        let bounds = group.abs_layer_bounding_box().map(|r| r.to_rect());
        let (top, bottom, area) = rows_area(bounds, profile);
        profile.add(top, bottom, area, 0.0, serial || filtered);
        if filtered {
            profile.filter_area += area * group.filters().len() as f64;
        }
    }
    let serial = serial || filtered;
    for mask in std::iter::successors(group.mask(), |m| m.mask()) {
        profile_group(mask.root(), serial, profile);
    }
    for clip in std::iter::successors(group.clip_path(), |c| c.clip_path()) {
        profile_group(clip.root(), serial, profile);
    }
    for node in group.children() {
        profile_node(node, serial, profile);
    }
}

fn profile_node(node: &usvg::Node, serial: bool, profile: &mut Profile) {
    match node {
        usvg::Node::Group(group) => profile_group(group, serial, profile),
        usvg::Node::Path(path) => {
            // The fill's box widened by half the stroke's width: a stroke's own box would stroke
            // the path, costing about what drawing it does.
            let ts = path.abs_transform();
            let scale = f64::from(ts.sx * ts.sy - ts.kx * ts.ky).abs().sqrt();
            let reach = path.stroke().map_or(0.0, |s| f64::from(s.width().get()) * scale / 2.0);
            let bounds = path.abs_bounding_box().and_then(|r| {
                let reach = reach as f32;
                usvg::Rect::from_ltrb(r.left() - reach, r.top() - reach, r.right() + reach, r.bottom() + reach)
            });
            let (top, bottom, area) = rows_area(bounds, profile);
            let painted = f64::from(u8::from(path.fill().is_some()) + u8::from(path.stroke().is_some()));
            let points = path.data().points().len() as f64 * painted.max(1.0);
            profile.add(top, bottom, area * painted, points, serial);
        }
        usvg::Node::Image(image) => {
            let (top, bottom, area) = rows_area(Some(image.abs_bounding_box()), profile);
            match image.kind() {
                usvg::ImageKind::SVG(tree) => {
                    // Its own work, placed where the image sits on the page.
                    let inner = self::profile(tree);
                    let points = inner.points.iter().sum::<f64>();
                    profile.add(top, bottom, area, points, serial);
                    profile.serial_points += inner.serial_points;
                    profile.serial_area += inner.serial_area;
                    profile.filter_area += inner.filter_area;
                }
                usvg::ImageKind::JPEG(data)
                | usvg::ImageKind::PNG(data)
                | usvg::ImageKind::GIF(data)
                | usvg::ImageKind::WEBP(data) => {
                    profile.add(top, bottom, area, 0.0, serial);
                    profile.image_bytes += data.len() as f64;
                }
            }
        }
        usvg::Node::Text(text) => profile_group(text.flattened(), serial, profile),
    }
}
