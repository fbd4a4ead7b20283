//! The fonts every document sees: one database, built once by the worker's parent from files it
//! opens before any worker exists, then shared read-only. Families that are not installed, and
//! characters no chosen face has, are resolved by the parent's font configuration through a
//! callback, so the choice is the one the user's other programs make.

use std::collections::HashMap;
use std::ffi::{c_char, c_int, CStr, CString};
use std::os::fd::AsRawFd;
use std::sync::{Arc, Mutex, OnceLock};

use fontdb::{Database, Family, Query, Source, ID};
use usvg::{Font, FontData, FontFamily, FontKey, FontResolver, FontStretch, FontStyle};

/// Asks the font configuration for the face it would use: for `family` (null when only a
/// character is wanted) and, when `codepoint` is not 0, one that has that character. Writes the
/// face's file path (NUL-terminated, at most `capacity` bytes) and index; returns the path's
/// length, 0 when there is none.
pub type FallbackFn = unsafe extern "C" fn(
    family: *const c_char,
    codepoint: u32,
    weight: u16,
    style: u8,
    stretch: u8,
    path: *mut c_char,
    capacity: usize,
    index: *mut u32,
) -> usize;

/// Which generic family a configured face stands for.
#[derive(Clone, Copy, PartialEq, Eq, Debug)]
pub enum Generic {
    Serif,
    SansSerif,
    Cursive,
    Fantasy,
    Monospace,
    /// The family of text that names none.
    Default,
}

impl Generic {
    pub fn from_code(code: u32) -> Option<Self> {
        Some(match code {
            0 => Self::Serif,
            1 => Self::SansSerif,
            2 => Self::Cursive,
            3 => Self::Fantasy,
            4 => Self::Monospace,
            5 => Self::Default,
            _ => return None,
        })
    }
}

/// A font file's bytes, mapped the first time text needs them. The parent keeps the file open
/// rather than mapped, so each worker it forks inherits a descriptor per font instead of a
/// mapping per font (copying and tearing down hundreds of mappings is most of what a fork and an
/// exit cost), and a worker maps only the files its document's text uses.
struct LazyFile {
    file: std::fs::File,
    // Known from the parent's mapping: a sandboxed worker may map a descriptor, not look at it.
    len: usize,
    map: OnceLock<Option<memmap2::Mmap>>,
}

impl LazyFile {
    fn map(&self) -> Option<memmap2::Mmap> {
        // Safety: font files are not expected to change while mapped; a file truncated under us
        // would fault the worker, which is a process of its own and only loses its image.
        unsafe { memmap2::MmapOptions::new().len(self.len).map(&self.file) }.ok()
    }
}

impl AsRef<[u8]> for LazyFile {
    fn as_ref(&self) -> &[u8] {
        self.map.get_or_init(|| self.map()).as_deref().unwrap_or(&[])
    }
}

/// What the parent gathers before the first document.
pub struct FontSetup {
    db: Database,
    by_file: HashMap<(String, u32), ID>,
    files: Vec<Arc<LazyFile>>,
    default_family: Option<String>,
    fallback: Option<FallbackFn>,
    mapped_bytes: u64,
}

impl FontSetup {
    fn new() -> Self {
        Self {
            db: Database::new(),
            by_file: HashMap::new(),
            files: Vec::new(),
            default_family: None,
            fallback: None,
            mapped_bytes: 0,
        }
    }
}

/// The frozen set every document uses.
pub struct Fonts {
    db: Database,
    files: Vec<Arc<LazyFile>>,
    ids: Vec<ID>,
    keys: HashMap<ID, FontKey>,
    by_file: HashMap<(String, u32), ID>,
    // Lower-case family name to the name as stored: family names match without regard to case.
    families: HashMap<String, String>,
    pub default_family: String,
    fallback: Option<FallbackFn>,
}

static SETUP: Mutex<Option<FontSetup>> = Mutex::new(None);
static FROZEN: OnceLock<Arc<Fonts>> = OnceLock::new();

fn with_setup<T>(f: impl FnOnce(&mut FontSetup) -> T) -> Option<T> {
    if FROZEN.get().is_some() {
        return None; // documents already use the set
    }
    let mut guard = SETUP.lock().unwrap_or_else(|e| e.into_inner());
    let setup = guard.get_or_insert_with(FontSetup::new);
    Some(f(setup))
}

/// Opens a font file for good and adds its faces (read from a mapping that goes again: the faces
/// keep the open file, mapped again when text needs it). Returns the file's size, or None when
/// it could not be read or holds no face.
pub fn add_file(path: &str) -> Option<u64> {
    with_setup(|setup| {
        let file = std::fs::File::open(path).ok()?;
        let len = usize::try_from(file.metadata().ok()?.len()).ok()?;
        if len == 0 {
            return None;
        }
        let lazy = Arc::new(LazyFile { file, len, map: OnceLock::new() });
        let map = lazy.map()?;
        let size = map.len() as u64;
        let ids = setup.db.load_font_source(Source::Binary(Arc::new(map)));
        if ids.is_empty() {
            return None;
        }
        for id in ids {
            let Some(mut info) = setup.db.face(id).cloned() else { continue };
            setup.db.remove_face(id);
            info.source = Source::Binary(lazy.clone());
            let index = info.index;
            let id = setup.db.push_face_info(info);
            setup.by_file.insert((path.to_owned(), index), id);
        }
        setup.files.push(lazy);
        setup.mapped_bytes += size;
        Some(size)
    })
    .flatten()
}

/// The descriptors of the open font files, which every worker must keep (at most `out.len()`
/// written); how many there are.
pub fn descriptors(out: &mut [c_int]) -> usize {
    let fonts = fonts();
    for (slot, file) in out.iter_mut().zip(fonts.files.iter()) {
        *slot = file.file.as_raw_fd();
    }
    fonts.files.len()
}

fn family_of(db: &Database, id: ID) -> Option<String> {
    let face = db.face(id)?;
    face.families
        .iter()
        .find(|f| f.1 == fontdb::Language::English_UnitedStates)
        .or_else(|| face.families.first())
        .map(|f| f.0.clone())
}

/// Names the family a generic stands for by the face the configuration picked for it.
pub fn set_generic(generic: Generic, path: &str, index: u32) -> bool {
    with_setup(|setup| {
        let Some(&id) = setup.by_file.get(&(path.to_owned(), index)) else {
            return false;
        };
        let Some(family) = family_of(&setup.db, id) else {
            return false;
        };
        match generic {
            Generic::Serif => setup.db.set_serif_family(family),
            Generic::SansSerif => setup.db.set_sans_serif_family(family),
            Generic::Cursive => setup.db.set_cursive_family(family),
            Generic::Fantasy => setup.db.set_fantasy_family(family),
            Generic::Monospace => setup.db.set_monospace_family(family),
            Generic::Default => setup.default_family = Some(family),
        }
        true
    })
    .unwrap_or(false)
}

pub fn set_fallback(fallback: Option<FallbackFn>) -> bool {
    with_setup(|setup| setup.fallback = fallback).is_some()
}

pub fn mapped_bytes() -> u64 {
    with_setup(|setup| setup.mapped_bytes).unwrap_or(0)
}

/// The set documents use; the first call ends the set-up.
pub fn fonts() -> Arc<Fonts> {
    FROZEN
        .get_or_init(|| {
            let setup = SETUP.lock().unwrap_or_else(|e| e.into_inner()).take();
            let setup = setup.unwrap_or_else(FontSetup::new);
            let ids: Vec<ID> = setup.db.faces().map(|face| face.id).collect();
            let keys = ids.iter().enumerate().map(|(i, id)| (*id, FontKey(i as u64))).collect();
            let mut families = HashMap::new();
            for face in setup.db.faces() {
                for (name, _) in &face.families {
                    families.entry(name.to_lowercase()).or_insert_with(|| name.clone());
                }
            }
            let default_family = setup
                .default_family
                .clone()
                .unwrap_or_else(|| setup.db.family_name(&Family::Serif).to_owned());
            Arc::new(Fonts {
                db: setup.db,
                files: setup.files,
                ids,
                keys,
                by_file: setup.by_file,
                families,
                default_family,
                fallback: setup.fallback,
            })
        })
        .clone()
}

fn weight_style_stretch(font: &Font) -> (fontdb::Weight, fontdb::Style, fontdb::Stretch) {
    let style = match font.style() {
        FontStyle::Normal => fontdb::Style::Normal,
        FontStyle::Italic => fontdb::Style::Italic,
        FontStyle::Oblique => fontdb::Style::Oblique,
    };
    let stretch = match font.stretch() {
        FontStretch::UltraCondensed => fontdb::Stretch::UltraCondensed,
        FontStretch::ExtraCondensed => fontdb::Stretch::ExtraCondensed,
        FontStretch::Condensed => fontdb::Stretch::Condensed,
        FontStretch::SemiCondensed => fontdb::Stretch::SemiCondensed,
        FontStretch::Normal => fontdb::Stretch::Normal,
        FontStretch::SemiExpanded => fontdb::Stretch::SemiExpanded,
        FontStretch::Expanded => fontdb::Stretch::Expanded,
        FontStretch::ExtraExpanded => fontdb::Stretch::ExtraExpanded,
        FontStretch::UltraExpanded => fontdb::Stretch::UltraExpanded,
    };
    (fontdb::Weight(font.weight()), style, stretch)
}

#[derive(Hash, PartialEq, Eq)]
struct FallbackKey {
    family: Option<String>,
    codepoint: u32,
    weight: u16,
    style: u8,
    stretch: u8,
}

/// Chooses faces for one document's text.
pub struct Resolver {
    fonts: Arc<Fonts>,
    asked: Mutex<HashMap<FallbackKey, Option<FontKey>>>,
}

impl Resolver {
    pub fn new(fonts: Arc<Fonts>) -> Self {
        Self { fonts, asked: Mutex::new(HashMap::new()) }
    }

    fn key(&self, id: ID) -> Option<FontKey> {
        self.fonts.keys.get(&id).copied()
    }

    fn query(&self, family: Family, font: &Font) -> Option<FontKey> {
        let (weight, style, stretch) = weight_style_stretch(font);
        let name;
        let family = match family {
            Family::Name(wanted) => {
                name = self.fonts.families.get(&wanted.to_lowercase())?.clone();
                Family::Name(&name)
            }
            generic => generic,
        };
        let id = self.fonts.db.query(&Query { families: &[family], weight, stretch, style })?;
        self.key(id)
    }

    /// What the configuration picks; asked once per document for each distinct question.
    fn configured(&self, family: Option<&str>, codepoint: u32, font: &Font) -> Option<FontKey> {
        let fallback = self.fonts.fallback?;
        let (weight, style, stretch) = weight_style_stretch(font);
        let question = FallbackKey {
            family: family.map(str::to_owned),
            codepoint,
            weight: weight.0,
            style: style as u8,
            stretch: stretch.to_number() as u8,
        };
        let mut asked = self.asked.lock().unwrap_or_else(|e| e.into_inner());
        if let Some(answer) = asked.get(&question) {
            return *answer;
        }
        let family_c = family.and_then(|f| CString::new(f).ok());
        let mut path = vec![0 as c_char; 4096];
        let mut index = 0u32;
        // Safety: the callback writes at most `path.len()` bytes and one index.
        let length = unsafe {
            fallback(
                family_c.as_ref().map_or(std::ptr::null(), |f| f.as_ptr()),
                codepoint,
                question.weight,
                question.style,
                question.stretch,
                path.as_mut_ptr(),
                path.len(),
                &mut index,
            )
        };
        let answer = if length == 0 || length >= path.len() {
            None
        } else {
            // Safety: the callback NUL-terminated what it wrote.
            let path = unsafe { CStr::from_ptr(path.as_ptr()) }.to_string_lossy().into_owned();
            // Named instances of a variable font carry the instance in the upper bits.
            self.fonts.by_file.get(&(path, index & 0xffff)).and_then(|&id| self.key(id))
        };
        asked.insert(question, answer);
        answer
    }
}

impl FontResolver for Resolver {
    fn select_font(&self, font: &Font) -> Option<FontKey> {
        for family in font.families() {
            let wanted = match family {
                FontFamily::Serif => Family::Serif,
                FontFamily::SansSerif => Family::SansSerif,
                FontFamily::Cursive => Family::Cursive,
                FontFamily::Fantasy => Family::Fantasy,
                FontFamily::Monospace => Family::Monospace,
                FontFamily::Named(name) => Family::Name(name),
            };
            if let Some(key) = self.query(wanted, font) {
                return Some(key);
            }
        }
        // Nothing asked for is installed: the configuration's substitute for the first family
        // (its aliases, then its default), else the default family.
        let first = font.families().first().map(|family| match family {
            FontFamily::Serif => "serif".to_owned(),
            FontFamily::SansSerif => "sans-serif".to_owned(),
            FontFamily::Cursive => "cursive".to_owned(),
            FontFamily::Fantasy => "fantasy".to_owned(),
            FontFamily::Monospace => "monospace".to_owned(),
            FontFamily::Named(name) => name.clone(),
        });
        self.configured(first.as_deref(), 0, font)
            .or_else(|| self.query(Family::Name(&self.fonts.default_family), font))
    }

    fn select_fallback(&self, c: char, font: &Font, used: &[FontKey]) -> Option<FontKey> {
        let base = used.first().and_then(|key| self.fonts.ids.get(usize::try_from(key.0).ok()?)).copied();
        let family = base.and_then(|id| family_of(&self.fonts.db, id));
        let key = self.configured(family.as_deref(), c as u32, font)?;
        (!used.contains(&key)).then_some(key)
    }

    fn load(&self, key: FontKey) -> Option<FontData> {
        let id = *self.fonts.ids.get(usize::try_from(key.0).ok()?)?;
        match self.fonts.db.face_source(id)? {
            (Source::Binary(data), index) => Some(FontData { data, index }),
            #[allow(unreachable_patterns)]
            _ => None,
        }
    }
}
