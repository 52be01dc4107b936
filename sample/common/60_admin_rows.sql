-- The sample application's menu (vxpages in menu order: each entry directly
-- followed by its sub-entries) and the pages the role "sales" may open.
-- A1's definition continues in a second storage row.
insert into vxpages (name, caption, blobno, props, type, parent, ordno, levelno, img, visible,
  pagetype, icon, category, intview, webenable) values
  ('H', 'Sales', 1, null, 'h', null, 1, 0, 'sales.png', 'T', null, 'fa|big|x', null, null, 't'),
  ('A', 'Orders', 1, null, 'h', 'H', 2, 1, '', 'T', null, null, null, null, 't'),
  ('A1', 'Sales order', 1, '<root>', 'p', 'A', 3, 2, '', 'T', 'tsorder', null, null, 'f', 't'),
  ('A1', 'Sales order', 2, '</root>', 'p', 'A', 3, 2, '', 'T', 'tsorder', null, null, 'f', 't'),
  ('B', 'Order site', 1, 'orders.aspx', 'p', 'H', 4, 1, '', 'T', 'web', null, null, null, 't'),
  ('inbox', 'Inbox', 1, null, 'p', null, 5, 0, '', 'T', null, null, null, null, 't'),
  ('K', 'Reports', 1, null, 'h', null, 6, 0, '', 'T', null, null, null, null, 't'),
  ('K1', 'Old reports', 1, null, 'p', 'K', 7, 1, '', 'F', 'ireports', null, null, null, 't'),
  ('K2', 'Stock report', 1, null, 'p', 'K', 8, 1, '', 'T', 'istock', null, null, null, 't');

insert into vxuseraccess (rname, sname, stype, blobno) values
  ('sales', 'A1', 'p', 1),
  ('sales', 'B', 'p', 1),
  ('viewer', 'K2', 'p', 1);
