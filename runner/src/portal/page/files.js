// ---- File browser -----------------------------------------------------------------------------

function getFileIcon(ext) {
  switch (String(ext || '').toLowerCase()) {
    case 'gba': case 'nes': case 'sfc': case 'md': case 'bin': case 'iso': case 'chd': case 'pbp':
      return '🎮';
    case 'mp3': case 'flac': case 'wav': case 'm4a': case 'ogg':
      return '🎵';
    case 'mp4': case 'mkv': case 'avi':
      return '🎬';
    case 'png': case 'jpg': case 'jpeg': case 'bmp':
      return '🖼️';
    case 'zip': case '7z': case 'tar': case 'gz':
      return '📦';
    default:
      return '📄';
  }
}

function downloadUrl(path) { return '/api/v1/download?path=' + enc(path); }

function downloadFile(path) { window.location.href = downloadUrl(path); }

// One prototype row per kind, cloned for every listed item.
const rowTemplates = {};
function rowTemplate(kind) {
  if (rowTemplates[kind]) return rowTemplates[kind];
  const row = el('div', 'file-row');
  const main = el('div', 'file-main');
  main.dataset.act = 'open';
  // Opening a folder or downloading a file is a button for the keyboard too.
  main.tabIndex = 0;
  main.setAttribute('role', 'button');
  const meta = el('div', 'file-meta');
  meta.append(el('div', 'file-name'), el('div', 'file-size'));
  main.append(el('div', 'file-icon'), meta);
  const actions = el('div', 'file-actions');
  if (kind === 'zip') {
    const x = el('button', 'btn-icon btn-extract');
    x.type = 'button';
    x.title = 'Giải nén file .ZIP';
    x.dataset.act = 'extract';
    x.innerHTML = ICONS.extract;
    actions.append(x);
  }
  const dl = el('a', 'btn-icon');
  dl.setAttribute('download', '');
  dl.title = kind === 'dir' ? 'Tải cả thư mục .ZIP' : 'Tải về';
  dl.innerHTML = ICONS.download;
  const del = el('button', 'btn-icon danger');
  del.type = 'button';
  del.title = 'Xóa';
  del.dataset.act = 'delete';
  del.innerHTML = ICONS.trash;
  actions.append(dl, del);
  row.append(main, actions);
  rowTemplates[kind] = row;
  return row;
}

function itemPathOf(name) { return currentPath ? currentPath + '/' + name : name; }

function buildRow(item, index) {
  const isDir = item.is_dir === true;
  const ext = String(item.ext || '').toLowerCase();
  const kind = isDir ? 'dir' : (ext === 'zip' ? 'zip' : 'file');
  const row = rowTemplate(kind).cloneNode(true);
  row.dataset.i = index;
  const name = String(item.name === undefined || item.name === null ? '' : item.name);
  const main = row.firstChild;
  main.firstChild.textContent = isDir ? '📁' : getFileIcon(ext);
  const meta = main.lastChild;
  meta.firstChild.textContent = name;
  meta.firstChild.title = name;
  main.setAttribute('aria-label', (isDir ? 'Mở thư mục ' : 'Tải về ') + name);
  meta.lastChild.textContent = item.human_size === undefined || item.human_size === null ? '' : String(item.human_size);
  const dl = row.querySelector('a');
  dl.href = downloadUrl(itemPathOf(name));
  dl.setAttribute('aria-label', dl.title + ' ' + name);
  return row;
}

function showListMessage(text, className) {
  $('fileList').replaceChildren(el('div', className, text));
}

async function loadFiles(path) {
  if (path === undefined || path === null) path = '';
  showListMessage('Đang đọc danh sách file...', 'list-msg');
  let data;
  try {
    const res = await fetch('/api/v1/files?path=' + enc(path), { cache: 'no-store' });
    if (!isOk(res)) {
      showListMessage(withReason('Lỗi tải danh sách file', await replyError(res)), 'list-error');
      return;
    }
    data = await res.json();
    if (!data || typeof data !== 'object') throw new Error('bad listing');
  } catch (e) {
    showListMessage('Lỗi tải danh sách file', 'list-error');
    if (e instanceof TypeError) loadStatus();  // the runner may be gone: the header says so
    return;
  }
  currentPath = typeof data.current_path === 'string' ? data.current_path : '';
  parentPath = ('parent_path' in data) ? data.parent_path : '';
  $('browserPath').textContent = '/' + currentPath;
  const parentBtn = $('btnParentDir');
  const atRoot = currentPath === '';
  parentBtn.disabled = atRoot;
  parentBtn.style.opacity = atRoot ? '0.3' : '1';
  parentBtn.style.pointerEvents = atRoot ? 'none' : 'auto';

  listedItems = Array.isArray(data.items) ? data.items : [];
  if (listedItems.length === 0) {
    showListMessage('Thư mục trống', 'list-empty');
    return;
  }
  const frag = document.createDocumentFragment();
  for (let i = 0; i < listedItems.length; i++) {
    const item = listedItems[i];
    if (item && typeof item === 'object') frag.appendChild(buildRow(item, i));
  }
  $('fileList').replaceChildren(frag);
}

function onFileListClick(event) {
  const target = event.target.closest('[data-act]');
  const row = event.target.closest('.file-row');
  if (!target || !row) return;
  const item = listedItems[Number(row.dataset.i)];
  if (!item) return;
  const name = String(item.name === undefined || item.name === null ? '' : item.name);
  const itemPath = itemPathOf(name);
  switch (target.dataset.act) {
    case 'open':
      if (item.is_dir === true) loadFiles(itemPath); else downloadFile(itemPath);
      break;
    case 'extract':
      openExtractModal(itemPath, name);
      break;
    case 'delete':
      deleteItem(itemPath);
      break;
  }
}

// Enter or Space on a row's name acts as a click; the real buttons and links do that themselves.
function onFileListKey(event) {
  if (event.key !== 'Enter' && event.key !== ' ') return;
  const target = event.target;
  if (!target.classList || !target.classList.contains('file-main')) return;
  event.preventDefault();
  onFileListClick(event);
}

function navigateParent() {
  if (parentPath !== null) loadFiles(parentPath);
}

async function deleteItem(path) {
  if (!window.confirm('Xác nhận xóa: ' + path + '?')) return;
  try {
    const res = await fetch('/api/v1/delete?path=' + enc(path), { method: 'POST' });
    if (isOk(res)) {
      showToast('Đã xóa!');
      loadFiles(currentPath);
      loadStatus();
    } else {
      showToast(withReason('Không thể xóa!', await replyError(res)));
    }
  } catch (e) {
    showToast('Lỗi khi xóa!');
    loadStatus();
  }
}

