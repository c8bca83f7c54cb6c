// The wall page follows the wall: every event from wall/events carries the whole wall, which
// replaces the lines and what is known of them (author, source, time) in place. The time of the
// last change shows in the reader's own time zone and as its age ("5 minutes ago"), which is
// brought up to date every half minute.
'use strict';
(function () {
  const MINUTE_MS = 60 * 1000;
  const HOUR_MS = 60 * MINUTE_MS;
  const DAY_MS = 24 * HOUR_MS;
  const AGE_REFRESH_MS = 30 * 1000;
  const main = document.getElementById('wall');
  const changed = document.getElementById('changed');
  const age = document.getElementById('age');
  let changedAt = null;  // the Date of the last change, or null when there is none yet

  function twoDigits(number) {
    return String(number).padStart(2, '0');
  }

  // "2026-12-25 09:30" in the reader's time zone.
  function localStamp(date) {
    return `${date.getFullYear()}-${twoDigits(date.getMonth() + 1)}-${twoDigits(date.getDate())} ` +
           `${twoDigits(date.getHours())}:${twoDigits(date.getMinutes())}`;
  }

  function counted(number, unit) {
    return `${number} ${unit}${number === 1 ? '' : 's'} ago`;
  }

  // The age of a change in whole minutes below an hour, whole hours below two days, then days.
  // A change that seems to lie ahead (the reader's clock is behind) is "just now".
  function ageOf(ms) {
    if (ms < MINUTE_MS) return 'just now';
    if (ms < HOUR_MS) return counted(Math.floor(ms / MINUTE_MS), 'minute');
    if (ms < 2 * DAY_MS) return counted(Math.floor(ms / HOUR_MS), 'hour');
    return counted(Math.floor(ms / DAY_MS), 'day');
  }

  function showChange() {
    if (changedAt === null) {
      changed.textContent = 'none yet';
      changed.removeAttribute('datetime');
      changed.removeAttribute('title');
      age.textContent = '';
      return;
    }
    changed.textContent = localStamp(changedAt);
    changed.dateTime = changedAt.toISOString();
    changed.title = changedAt.toString();
    age.textContent = `(${ageOf(Date.now() - changedAt.getTime())})`;
  }

  function takeChange(iso) {
    const date = iso ? new Date(iso) : null;
    changedAt = date !== null && !Number.isNaN(date.getTime()) ? date : null;
    showChange();
  }

  function show(wall) {
    const rows = main.querySelectorAll('.line');
    const abouts = main.querySelectorAll('.about');
    wall.lines.forEach((text, i) => {
      if (rows[i]) rows[i].textContent = text;
      const about = wall.about && wall.about[i];
      if (!abouts[i]) return;
      abouts[i].textContent = about
        ? (about.author || 'a caller') + (about.source ? ' @ ' + about.source : '') + ' ' +
          about.time.slice(0, 16).replace('T', ' ') + ' UTC'
        : '';
    });
    main.style.color = wall.colour;
    main.style.width = Math.max(wall.width, 1) + 'ch';
    main.style.setProperty('--columns', Math.max(wall.width, 1));
    main.classList.toggle('centred', wall.centred);
    takeChange(wall.changed);
  }

  takeChange(changed.getAttribute('datetime'));
  setInterval(showChange, AGE_REFRESH_MS);
  window.zvkWall = {ageOf, localStamp};  // what the browser test checks
  const events = new EventSource(new URL('wall/events', location.href));
  events.addEventListener('wall', (event) => show(JSON.parse(event.data)));
})();
