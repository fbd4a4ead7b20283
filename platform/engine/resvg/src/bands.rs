//! Whether a document is drawn in horizontal bands. Each band is drawn into a row window of the
//! whole picture (the whole picture's geometry, only the band's rows held), so its pixels are the
//! whole drawing's; but a filter reads its whole region, which every band would compute again
//! at the whole page's size: those documents are drawn whole.

pub fn exact(tree: &usvg::Tree) -> bool {
    group_exact(tree.root())
}

fn group_exact(group: &usvg::Group) -> bool {
    if !group.filters().is_empty() {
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
    group.children().iter().all(node_exact)
}

fn clip_exact(clip: &usvg::ClipPath) -> bool {
    group_exact(clip.root()) && clip.clip_path().is_none_or(clip_exact)
}

fn mask_exact(mask: &usvg::Mask) -> bool {
    group_exact(mask.root()) && mask.mask().is_none_or(mask_exact)
}

fn paint_exact(paint: &usvg::Paint) -> bool {
    match paint {
        usvg::Paint::Pattern(pattern) => group_exact(pattern.root()),
        _ => true,
    }
}

fn node_exact(node: &usvg::Node) -> bool {
    match node {
        usvg::Node::Group(group) => group_exact(group),
        usvg::Node::Path(path) => {
            path.fill().is_none_or(|fill| paint_exact(fill.paint()))
                && path.stroke().is_none_or(|stroke| paint_exact(stroke.paint()))
        }
        usvg::Node::Image(image) => match image.kind() {
            usvg::ImageKind::SVG(tree) => exact(tree),
            _ => true,
        },
        usvg::Node::Text(text) => group_exact(text.flattened()),
    }
}
