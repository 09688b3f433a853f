// ---- Upload -----------------------------------------------------------------------------------

function randomCardId() {
  const alphabet = '0123456789abcdefghijklmnopqrstuvwxyz';
  const bytes = new Uint8Array(9);
  crypto.getRandomValues(bytes);
  let id = 'prog-';
  for (const b of bytes) id += alphabet[b % 36];
  return id;
}

function autoFolderFor(fileName) {
  const lower = fileName.toLowerCase();
  const endsWithAny = function (list) { return list.some(function (s) { return lower.endsWith(s); }); };
  if (endsWithAny(['.gba', '.nes', '.sfc', '.bin', '.iso', '.chd', '.psx'])) return 'Roms';
  if (endsWithAny(['.mp3', '.flac', '.wav', '.ogg'])) return 'Music';
  if (lower.startsWith('lumo-') && lower.endsWith('.zip')) return 'Apps/' + lower.slice(0, -4);
  return '';
}

// Where an upload ended up, from the runner's reply: the folder it was unpacked into, else the
// folder holding the stored file. The reply's paths start with the card's own folder on the
// device; the part the page sent (folder and name) tells where that prefix ends, and the card shows
// the path from the card's root ("/" alone for the root). A reply that does not match shows its
// folder as it came.
function landedText(replyText, sentFolder, sentName) {
  let data = null;
  try { data = JSON.parse(replyText); } catch (e) { data = null; }
  const fallback = 'Đã lưu vào: /' + sentFolder;
  if (!data || typeof data.saved_path !== 'string') return fallback;
  const name = typeof data.filename === 'string' ? data.filename : sentName;
  const stored = data.saved_path;
  const tail = (sentFolder ? '/' + sentFolder.replace(/^\/+|\/+$/g, '') : '') + '/' + name;
  const root = stored.endsWith(tail) ? stored.slice(0, stored.length - tail.length) : null;
  const shown = function (full) {
    if (root !== null && (full === root || full.startsWith(root + '/'))) return '/' + full.slice(root.length + 1);
    return full;
  };
  if (data.unzipped === true && typeof data.extracted_dir === 'string') {
    return 'Đã giải nén vào: ' + shown(data.extracted_dir.replace(/\/+$/, ''));
  }
  return 'Đã lưu vào: ' + shown(stored.slice(0, stored.length - name.length - 1));
}

function handleFileSelect(files) {
  if (!files || files.length === 0) return;
  const target = $('targetFolder').value;
  const unzip = $('autoUnzip').checked;
  const container = $('uploadProgressContainer');
  container.style.display = 'flex';
  for (const file of Array.from(files)) uploadSingleFile(file, target, unzip);
}

function uploadSingleFile(file, targetFolder, autoUnzip) {
  const id = randomCardId();
  const card = el('div', 'progress-card');
  card.id = id;
  const top = el('div', 'progress-top');
  const nameEl = el('div', 'progress-name', file.name);
  nameEl.title = file.name;
  const percentEl = el('div', 'progress-percent', '0%');
  percentEl.id = id + '-percent';
  top.append(nameEl, percentEl);
  const barBg = el('div', 'progress-bar-bg');
  const bar = el('div', 'progress-bar-fill');
  bar.id = id + '-bar';
  barBg.append(bar);
  const status = el('div', 'progress-status', 'Đang tải lên...');
  status.id = id + '-status';
  card.append(top, barBg, status);
  $('uploadProgressContainer').prepend(card);

  const folder = targetFolder === 'AUTO' ? autoFolderFor(file.name) : targetFolder;
  const choice = $('unzipSubfolderChoice');
  const subfolder = choice ? choice.value === 'subfolder' : true;
  const url = '/api/v1/upload?path=' + enc(folder) + '&filename=' + enc(file.name) +
      '&unzip=' + (autoUnzip ? 1 : 0) + '&subfolder=' + (subfolder ? 1 : 0);
  const unpacking = autoUnzip && file.name.toLowerCase().endsWith('.zip');

  const xhr = new XMLHttpRequest();
  xhr.open('POST', url, true);
  xhr.upload.onprogress = function (e) {
    if (!e.lengthComputable || e.total <= 0) return;
    const percent = Math.round(e.loaded / e.total * 100);
    bar.style.width = percent + '%';
    percentEl.textContent = percent + '%';
    if (percent >= 100) status.textContent = unpacking ? 'Đang giải nén...' : 'Đang lưu vào máy...';
  };
  xhr.onload = function () {
    if (xhr.status >= 200 && xhr.status < 300) {
      status.textContent = '✓ Hoàn tất!';
      status.style.color = 'var(--accent-emerald)';
      card.append(el('div', 'progress-note', landedText(xhr.responseText, folder, file.name)));
      showToast('Đã lưu ' + file.name + ' vào TrimUI!');
      loadStatus();
    } else {
      status.textContent = 'Lỗi tải lên';
      status.style.color = '#EF4444';
      const reason = errorTextOf(xhr.responseText);
      if (reason) card.append(el('div', 'progress-note', reason));
    }
  };
  xhr.onerror = function () {
    status.textContent = 'Mất kết nối';
    status.style.color = '#EF4444';
  };
  xhr.send(file);
}

// ---- Toast ------------------------------------------------------------------------------------

// Each toast stays its full time: a newer one restarts the clock instead of being hidden by the
// timer of the one before.
let toastTimer = 0;
function showToast(msg) {
  $('toastMsg').textContent = String(msg);
  const box = $('toastBox');
  box.classList.add('show');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(function () { box.classList.remove('show'); }, 2500);
}

// ---- Extraction dialog ------------------------------------------------------------------------

let extractOpener = null;

function openExtractModal(path, name) {
  currentExtractPath = path;
  currentExtractName = name;
  const stem = name.replace(/\.[^/.]+$/, '');
  $('extractModalFileName').textContent = name;
  $('extractSubfolderDesc').textContent = 'Giải nén vào: /' + (currentPath ? currentPath + '/' : '') + stem + '/';
  $('extractHereDesc').textContent = 'Giải nén trực tiếp vào: /' + (currentPath || 'Gốc thẻ nhớ') + '/';
  $('radioExtractSubfolder').checked = true;
  $('extractCustomBox').style.display = 'none';
  $('extractDeleteZip').checked = false;
  const btn = $('btnConfirmExtract');
  btn.disabled = false;
  btn.textContent = 'Giải Nén Ngay';
  extractOpener = document.activeElement;
  $('extractModal').classList.add('active');
  $('radioExtractSubfolder').focus({ preventScroll: true });
}

function closeExtractModal() {
  const modal = $('extractModal');
  if (!modal.classList.contains('active')) return;
  modal.classList.remove('active');
  // Keyboard users go on from the button that opened the dialog.
  if (extractOpener && document.contains(extractOpener)) extractOpener.focus({ preventScroll: true });
  extractOpener = null;
}

function selectExtractRadio(type) {
  const radio = { subfolder: 'radioExtractSubfolder', here: 'radioExtractHere', custom: 'radioExtractCustom' }[type];
  if (!radio) return;
  $(radio).checked = true;
  $('extractCustomBox').style.display = type === 'custom' ? 'flex' : 'none';
}

function onCustomPresetChange() {
  const input = $('extractCustomInput');
  if ($('extractCustomPreset').value === 'CUSTOM') {
    input.style.display = 'block';
    input.focus();
  } else {
    input.style.display = 'none';
  }
}

async function executeExtract() {
  const btn = $('btnConfirmExtract');
  btn.disabled = true;
  btn.replaceChildren(spinner(), document.createTextNode(' Đang giải nén...'));

  const checked = document.querySelector('input[name="extractDestType"]:checked');
  const type = checked ? checked.value : 'subfolder';
  let dest = currentPath;
  let subfolder = true;
  if (type === 'here') {
    subfolder = false;
  } else if (type === 'custom') {
    const preset = $('extractCustomPreset').value;
    dest = preset === 'CUSTOM' ? $('extractCustomInput').value.trim() : preset;
    subfolder = $('extractCustomSubfolder').checked;
  }
  const body = { path: currentExtractPath, dest: dest, subfolder: subfolder, delete_zip: $('extractDeleteZip').checked };

  const retry = function () {
    btn.disabled = false;
    btn.textContent = 'Thử lại';
  };
  let res;
  let data;
  try {
    res = await fetch('/api/v1/extract', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body)
    });
    data = await res.json();
  } catch (e) {
    window.alert('Lỗi kết nối tới máy: ' + (e && e.message ? e.message : String(e)));
    retry();
    return;
  }
  if (isOk(res) && data && data.success === true) {
    const shown = (typeof data.dest === 'string' && data.dest) ? data.dest : dest;
    showToast('Đã giải nén thành công vào /' + shown + '!');
    closeExtractModal();
    loadFiles(currentPath);
    loadStatus();
  } else {
    window.alert('Lỗi khi giải nén: ' + ((data && data.error) || 'Không rõ nguyên nhân'));
    retry();
  }
}

